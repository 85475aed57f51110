// ServerRole: what a server gate does for the client gates of its meeting —
// the listener and its accept loop, the table of connected client gates with
// one reader and one writer each, the relays to them (queued, so a client
// that stops reading delays nobody) and the repeated UDP announcement of the
// agenda id. Owns those threads; Stop() ends them all.
//
// At most `maxClientGates` client connections are kept, and at most
// `maxConnectionsPerHost` of one host; further ones are closed at once (and
// logged once a minute per host). A client whose connection ends, or that
// neither sends nor answers keep-alive probes for `clientIdleTimeout`, leaves
// the table. Each client host's frames share a relay budget (RelayBudget): a
// host that floods is read no faster than its frames are relayed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/ReportLimiter.h"
#include "gatelink/Compacket.h"
#include "gatelink/GateLinkSettings.h"
#include "gatelink/QivNetworkCmdTCPLisen.h"
#include "gatelink/RelayBudget.h"
#include "gatelink/WorkerSet.h"

namespace qiv::gatelink {

class ServerRole {
 public:
  ServerRole(std::string localIp, GateLinkPorts ports, GateLinkTimings timings, GateLinkLimits limits,
             std::function<void(Compacket, RelayHold)> onPacket);
  ~ServerRole();
  ServerRole(const ServerRole&) = delete;
  ServerRole& operator=(const ServerRole&) = delete;

  bool StartTCPListen();
  bool TCPListernerClose();
  void SendCongressIDByUDP(const std::string& Ag_ID);
  void StopAgenda();
  void Stop();

  // Sends to every client whose host equals ClientIP (`to` true) or differs
  // from it; what is sent holds a unit of ClientIP's relay budget (the relay
  // answers a frame of that host) until every client has it.
  void Relay(const std::string& ClientIP, bool to,
             const std::function<void(QivNetworkCmdTCPLisen&, const RelayHold&)>& send);
  size_t ClientCount() const;
  // The hosts of the client gates connected now, in the order they came.
  std::vector<std::string> ClientHosts() const;

 private:
  using ClientPtr = std::shared_ptr<QivNetworkCmdTCPLisen>;

  void AcceptLoop(std::shared_ptr<boost::asio::ip::tcp::acceptor> listener);
  void Admit(boost::asio::ip::tcp::socket socket);
  void Forget(const ClientPtr& client);
  // Why a new client may not join the table (empty when it may); under clientsMu_.
  std::string RefusalLocked(const std::string& host) const;
  void AnnounceLoop(const std::string& Ag_ID);
  void JoinAnnouncement();
  void JoinAnnouncementLocked();  // the caller holds announceThreadMu_

  const std::string localIP_;
  const GateLinkPorts ports_;
  const GateLinkTimings timings_;
  const GateLinkLimits limits_;
  const std::function<void(Compacket, RelayHold)> onPacket_;
  RelayBudget budget_;
  ReportLimiter refusals_;
  boost::asio::io_context ioCtx_;  // owns the listener; only blocking calls are used
  std::atomic<bool> stopping_{false};

  std::mutex listenMu_;  // serialises start and close of the listener
  mutable std::mutex clientsMu_;
  std::vector<ClientPtr> ClietsTCP;
  std::shared_ptr<boost::asio::ip::tcp::acceptor> TCPListerner;
  std::atomic<bool> TCPKeeping{false};
  std::thread acceptThread_;
  WorkerSet readers_;  // each client gate's reader and writer

  std::mutex announceMu_;  // with announceCv_: the pause between announcements
  std::condition_variable announceCv_;
  bool IsStartAgenda = false;
  std::mutex announceThreadMu_;  // one start or stop of the announcement at a time
  std::thread announceThread_;   // guarded by announceThreadMu_
};

}  // namespace qiv::gatelink
