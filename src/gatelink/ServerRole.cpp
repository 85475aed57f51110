/*
 * Runs the serving side of a meeting: it listens on TCP for client gates, relays to those
 * connected and repeats a UDP broadcast of the agenda id. The accept thread passes new sockets to
 * Admit, which puts the client in ClietsTCP and starts its two workers; when the reading one ends,
 * Forget takes the client out. Where locks nest, listenMu_ comes before clientsMu_ and
 * announceThreadMu_ before announceMu_. Listener and announcement can be stopped and started again
 * until Stop.
 */
#include "gatelink/ServerRole.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

#include <boost/asio/ip/udp.hpp>

#include "common/Guard.h"
#include "common/Log.h"
#include "common/ObjectId.h"
#include "common/Out.h"

namespace qiv::gatelink {

namespace asio = boost::asio;
using tcpmsg::TcpStream;

namespace {
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
}

ServerRole::ServerRole(std::string localIp, GateLinkPorts ports, GateLinkTimings timings, GateLinkLimits limits,
                       std::function<void(Compacket, RelayHold)> onPacket)
    : localIP_(std::move(localIp)),
      ports_(std::move(ports)),
      timings_(timings),
      limits_(limits),
      onPacket_(std::move(onPacket)),
      budget_(limits.relayBudgetPerHost) {}

ServerRole::~ServerRole() { Stop(); }

void ServerRole::Stop() {
  // Set before any lock is taken: a start that already holds its mutex finishes and is then undone
  // by StopAgenda, and a later one sees the flag and returns.
  stopping_ = true;
  StopAgenda();
  readers_.JoinAll();
}

bool ServerRole::StartTCPListen() {
  return GuardOr("StartTCPListen", false, [&] {
    std::lock_guard lock(listenMu_);
    if (stopping_) return false;
    boost::system::error_code ec;
    // The error set here skips the steps below and leaves like a failed bind; assigning to a
    // joinable acceptThread_ would terminate the process.
    if (acceptThread_.joinable()) ec = asio::error::address_in_use;  // this gate listens already
    auto listener = std::make_shared<asio::ip::tcp::acceptor>(ioCtx_);
    if (!ec) listener->open(asio::ip::tcp::v4(), ec);
    if (!ec) listener->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) listener->bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), ports_.ListenPort), ec);
    if (!ec) listener->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      Println("listen err: ", ec.message());
      return false;
    }
    OutLine("bind:start listening...");
    {
      std::lock_guard clients(clientsMu_);
      TCPListerner = listener;
      // Set before the thread starts, as AcceptLoop would otherwise find it false and end at once.
      TCPKeeping = true;
    }
    acceptThread_ = std::thread([this, listener] { AcceptLoop(listener); });
    return true;
  });
}

void ServerRole::AcceptLoop(std::shared_ptr<asio::ip::tcp::acceptor> listener) {
  while (TCPKeeping) {
    asio::ip::tcp::socket socket(ioCtx_);
    boost::system::error_code ec;
    listener->accept(socket, ec);
    if (!TCPKeeping) break;
    if (ec) {
      Println("accept err: ", ec.message());
      std::this_thread::sleep_for(kAcceptRetryPause);  // e.g. out of descriptors: do not spin
      continue;
    }
    Guard("StartTCPListen", [&] { Admit(std::move(socket)); });
  }
  // TCPListernerClose closes the listener once this thread has been joined.
}

void ServerRole::Admit(asio::ip::tcp::socket socket) {
  auto client = std::make_shared<QivNetworkCmdTCPLisen>(TcpStream::Adopt(std::move(socket)), Hex(GetGUID()), onPacket_,
                                                        budget_, timings_.peerWriteTimeout, limits_.relayQueueRoom);
  {
    std::lock_guard lock(clientsMu_);
    // TCPListernerClose clears the flag and closes the table's clients under this same mutex, so a
    // late client is either in the table by then or stopped here.
    if (!TCPKeeping) {  // the listener was closed while this one was accepted
      client->Close();
      return;
    }
    if (const std::string why = RefusalLocked(client->Host()); !why.empty()) {
      if (const auto heldBack = refusals_.Admit(client->Host()))
        QLOG_WARN("client gate ", client->RemoteAddress(), " refused: ", why, " (", *heldBack,
                  " more of this host refused since the last report)");
      client->Close();
      return;
    }
    client->TCPConn->SetLinkTimeout(timings_.clientIdleTimeout);
    ClietsTCP.push_back(client);
  }
  Println("客户端链接", client->RemoteAddress());
  // Both workers own a share of the client, so it outlives its removal from the table. If the
  // writer cannot start, the reader may be running already; whichever Forget comes second finds
  // nothing to erase.
  const bool started = readers_.Spawn([this, client] {
    client->Handle();
    Forget(client);
  }) && readers_.Spawn([client] { client->WriteLoop(); });
  if (!started) {
    QLOG_ERROR("client gate ", client->RemoteAddress(), " refused: no thread for its reader or writer");
    Forget(client);
  }
}

std::string ServerRole::RefusalLocked(const std::string& host) const {
  // The newcomer is not in the table yet, so reaching the limit is enough: with a limit of 3,
  // three entries refuse the fourth.
  if (ClietsTCP.size() >= limits_.maxClientGates) return std::to_string(ClietsTCP.size()) + " client gates connected";
  const auto sameHost = std::ranges::count_if(ClietsTCP, [&](const ClientPtr& c) { return c->Host() == host; });
  if (static_cast<size_t>(sameHost) >= limits_.maxConnectionsPerHost)
    return std::to_string(sameHost) + " connections of this host";
  return {};
}

// A client whose reader ended (it went away, or was closed) leaves the table.
void ServerRole::Forget(const ClientPtr& client) {
  client->Close();
  std::lock_guard lock(clientsMu_);
  std::erase(ClietsTCP, client);
}

// The inner block releases clientsMu_ before the join, since the accept thread may be waiting for
// it in Admit. A second call finds no listener, closes nothing and still returns true.
bool ServerRole::TCPListernerClose() {
  std::lock_guard lock(listenMu_);
  std::shared_ptr<asio::ip::tcp::acceptor> listener;
  {
    std::lock_guard clients(clientsMu_);
    TCPKeeping = false;
    listener = std::move(TCPListerner);
    if (listener) {
      for (const auto& client : ClietsTCP) client->Close();
      ClietsTCP.clear();
      ::shutdown(listener->native_handle(), SHUT_RDWR);  // wakes the blocked accept
    }
  }
  // The accept loop ends at once; after it the port is free for the next meeting.
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listener) {
    boost::system::error_code ignored;
    listener->close(ignored);
  }
  return true;
}

// Two starts at once (a resumed meeting and the one the command line names)
// must not both replace the running announcement's thread.
void ServerRole::SendCongressIDByUDP(const std::string& Ag_ID) {
  std::lock_guard starting(announceThreadMu_);
  JoinAnnouncementLocked();
  if (stopping_) return;
  {
    std::lock_guard lock(announceMu_);
    IsStartAgenda = true;
  }
  announceThread_ = std::thread([this, Ag_ID] { AnnounceLoop(Ag_ID); });
}

void ServerRole::AnnounceLoop(const std::string& Ag_ID) {
  Guard("SendCongressIDByUDP", [&] {
    boost::system::error_code ec;
    asio::io_context io;
    asio::ip::udp::socket socket(io);
    socket.open(asio::ip::udp::v4(), ec);
    if (!ec) socket.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) socket.set_option(asio::socket_base::broadcast(true), ec);
    asio::ip::udp::endpoint target;
    if (!ec) socket.bind(asio::ip::udp::endpoint(asio::ip::make_address_v4(localIP_, ec), ports_.AnnounceSourcePort), ec);
    if (!ec) target = asio::ip::udp::endpoint(asio::ip::make_address_v4(ports_.AnnounceAddress, ec), ports_.AnnouncePort);
    // An error left by the setup ends this announcement, whereas a failed send below is printed
    // and tried again after the interval.
    if (ec) {
      std::fputs((ec.message() + "\n").c_str(), stderr);
      return;
    }
    const auto agendaId = UTF8GBK(Ag_ID);
    if (!agendaId) {
      QLOG_ERROR("SendCongressIDByUDP: the agenda id cannot be sent in GBK: ", Ag_ID);
      return;
    }
    const Bytes frame = FullCheckSum(MakeFrame(kCmdCongress, 0, *agendaId));
    std::unique_lock lock(announceMu_);
    while (IsStartAgenda) {
      // Sent without the lock, so a stop can clear the flag meanwhile; the wait below ends early
      // on that flag, not only after the interval.
      lock.unlock();
      socket.send_to(asio::buffer(frame), target, 0, ec);
      if (ec) Println(ec.message());
      lock.lock();
      announceCv_.wait_for(lock, timings_.announceInterval, [&] { return !IsStartAgenda; });
    }
  });
}

void ServerRole::JoinAnnouncement() {
  std::lock_guard stopping(announceThreadMu_);
  JoinAnnouncementLocked();
}

void ServerRole::JoinAnnouncementLocked() {
  {
    // The flag changes under the mutex, so the notification cannot slip in between the loop's test
    // and its sleep. The lock must be released before the join, as the loop takes it again after
    // sending.
    std::lock_guard lock(announceMu_);
    IsStartAgenda = false;
    announceCv_.notify_all();
  }
  if (announceThread_.joinable()) announceThread_.join();
}

void ServerRole::StopAgenda() {
  Guard("StopAgenda", [&] {
    JoinAnnouncement();
    // Workers of the closed clients are not joined here; a later Spawn or JoinAll does that.
    TCPListernerClose();
  });
}

void ServerRole::Relay(const std::string& ClientIP, bool to,
                       const std::function<void(QivNetworkCmdTCPLisen&, const RelayHold&)>& send) {
  std::vector<ClientPtr> clients;
  {
    std::lock_guard lock(clientsMu_);
    // Copying the pointers keeps each client alive if Forget removes it meanwhile. With clients of
    // hosts A, B and A and ClientIP A, to true picks both of A and to false the one of B.
    clients = ClietsTCP;
  }
  const RelayHold hold = budget_.Take(ClientIP);
  // Queued outside the lock; each client's writer sends them.
  for (const auto& client : clients)
    if ((client->Host() == ClientIP) == to) send(*client, hold);
}

std::vector<std::string> ServerRole::ClientHosts() const {
  std::lock_guard lock(clientsMu_);
  std::vector<std::string> hosts;
  // One entry per connection, so a host with two connections appears twice.
  for (const auto& client : ClietsTCP) hosts.push_back(client->Host());
  return hosts;
}

size_t ServerRole::ClientCount() const {
  std::lock_guard lock(clientsMu_);
  return ClietsTCP.size();
}

}  // namespace qiv::gatelink
