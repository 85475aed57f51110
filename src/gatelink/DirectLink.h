// DirectLink: one direct connection to a gate (the server gate or the backup
// server gate) carrying bare frames.
//
// Owns the link thread, which makes the connection, writes the frames queued
// for the peer one after another and, once the link has been asked for, makes
// it again after every loss (at most one attempt per reconnect interval); and
// the reader of each connection, which hands the frames it receives on.
// Callers never wait for the peer, except that Connect may wait for one attempt.
// Check-ins the peer's TCP had not acknowledged when a connection ended go
// back to the front of the queue; journaled ones are reported delivered
// (onDelivered) once the peer's TCP has acknowledged them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gatelink/Compacket.h"
#include "gatelink/FrameLink.h"
#include "gatelink/GateLinkSettings.h"
#include "gatelink/WorkerSet.h"

namespace qiv::gatelink {

struct DirectLinkOptions {
  std::string host;
  uint16_t port = 9667;
  FrameReaderOptions reader;
  bool hello = false;                       // write "OK" at once after connecting
  std::chrono::milliseconds settleWait{0};  // pause after connecting before the link is used
  GateLinkTimings timings;
  size_t queueRoom = 10000;
  std::function<void(Compacket)> onPacket;
  std::function<void(uint64_t journalSeq)> onDelivered;
};

class DirectLink {
 public:
  explicit DirectLink(DirectLinkOptions options);
  ~DirectLink();
  DirectLink(const DirectLink&) = delete;
  DirectLink& operator=(const DirectLink&) = delete;

  // Makes the connection unless it is up (a live link is kept, not replaced)
  // and, when asked to, waits for that attempt; true when the link is up.
  // From the first call on the link is made again in the background whenever
  // it is lost.
  bool Connect(bool waitForAttempt = true);
  // Queues a frame (check bytes filled; its journal entry, if any) for the
  // peer. While the link is down frames wait in order; when the queue is full
  // the oldest is dropped with an error line (it stays in the journal).
  void Send(Bytes frame, uint64_t journalSeq = 0);
  bool IsUp() const;
  bool Wanted() const;  // Connect has been called
  size_t QueuedCount() const;
  void Stop();

 private:
  struct Connection;
  using Lock = std::unique_lock<std::mutex>;

  void Run();
  bool AttemptDue() const;
  void Attempt(Lock& lock);
  std::shared_ptr<tcpmsg::TcpStream> Dial(bool report);
  void StartReader(const std::shared_ptr<Connection>& conn);
  void WriteFront(Lock& lock);
  // Journaled frames the peer has acknowledged leave the connection's list.
  void NoteAcknowledged(Lock& lock);
  void TearDown(Lock& lock);
  void ReportDelivered(Lock& lock, const std::vector<uint64_t>& seqs);

  const DirectLinkOptions options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool wanted_ = false;
  uint64_t requested_ = 0;  // Connect calls, and the attempts that answered them
  uint64_t served_ = 0;
  std::chrono::steady_clock::time_point nextAttempt_{};
  bool failureShown_ = false;  // background attempts report one failure per outage
  std::shared_ptr<Connection> conn_;
  std::deque<QueuedFrame> queue_;
  WorkerSet readers_;
  std::thread thread_;
};

}  // namespace qiv::gatelink
