// GateServer: the conference server's side of the gate link. Gates connect
// with a message connection (typed records; type 1 carries gate link frames)
// and report check-ins (49) and ask for the session state (53); the server
// answers, pushes the arrived and absent counts (50) to every gate after each
// change of the attendees' check-in state, and sends the operator's session
// commands to all gates or to one.
//
// Threads: one accept thread; per gate the connection's own read, write and
// handle threads (frames from a gate are handled on its read thread); one
// reaper thread that joins the threads of gates that went away. Every send is
// a non-blocking hand-over to the gate's bounded queue, so a gate that stops
// reading loses frames instead of stalling the others. Stop() (or the
// destructor) closes every gate and joins every thread.
//
// Gates send attendee ids in GBK; they are looked up in UTF-8, as stored.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ConferenceState.h"
#include "common/Time.h"
#include "gatelink/FrameScan.h"

namespace qiv::confserver {

struct GateServerLimits {
  int maxGates = 256;   // further connections are refused while this many are open
  int sendQueue = 256;  // records waiting for one gate
  // How long closing a gate lets its queued records go out.
  std::chrono::milliseconds closeDrainLimit{3000};
};

// One connected gate as the status shows it.
struct GateInfo {
  std::string address;  // "host:port" of the gate
  Time connectedAt;
  uint64_t framesReceived = 0;  // well-formed frames
};

class GateServer {
 public:
  // Binds address:port (port 0: any free port), becomes the state's check-in
  // listener and starts accepting; throws boost::system::system_error when
  // the port cannot be served.
  GateServer(ConferenceState& state, const std::string& address, int port, GateServerLimits limits = {},
             const Clock& clock = Clock::System());
  ~GateServer();
  GateServer(const GateServer&) = delete;
  GateServer& operator=(const GateServer&) = delete;

  int Port() const { return port_; }
  // Closes the listener: further gates are refused, connected ones stay.
  void StopAccepting();
  // Ends this side of every gate's connection and waits, at most `limit`,
  // until each gate has closed its own: every record a gate sent, and this
  // side's TCP acknowledged, has then been read and handled (the gate sends
  // again what was not acknowledged). No frame goes to the gates meanwhile.
  void Drain(std::chrono::milliseconds limit);
  void Stop();

  // Sends one frame (check bytes filled) to every gate, or, when `target` is
  // not empty, to the gates whose "host:port" or host equals it. Returns how
  // many gates took it into their queue.
  size_t Send(uint8_t cmd, uint8_t cnst, std::string_view data, const std::string& target = {});
  // The connected gates, oldest first.
  std::vector<GateInfo> Gates() const;

  class Hub;

 private:
  void DoAccept();

  ConferenceState& state_;
  std::shared_ptr<Hub> hub_;
  struct Net;
  std::unique_ptr<Net> net_;
  int port_ = 0;
  std::atomic<bool> stopped_{false};
  std::thread acceptThread_;
};

}  // namespace qiv::confserver
