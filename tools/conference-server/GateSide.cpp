#include "GateSide.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/Guard.h"
#include "common/Log.h"
#include "gatelink/FrameScan.h"
#include "gatelink/GateMessage.h"
#include "net/tcpmsg/ClientConn.h"

namespace qiv::confserver {

namespace asio = boost::asio;
using asio::ip::tcp;
using gatelink::Bytes;
using gatelink::ByteView;
using tcpmsg::ClientConn;

namespace {

// The last colon is the one before the port, so a host that contains colons itself stays whole:
// "gate1:7000" gives "gate1".
std::string HostOf(const std::string& address) { return address.substr(0, address.rfind(':')); }

}  // namespace

class GateServer::Hub final : public CheckInListener {
 public:
  Hub(ConferenceState& state, GateServerLimits limits, const Clock& clock)
      : state_(state), limits_(limits), clock_(clock), registry_(std::make_shared<tcpmsg::MessageRegistry>()) {
    registry_->Register(gatelink::kGateRecordType, gatelink::DeserializeMessage);
  }

  void Admit(tcp::socket socket);
  void OnCheckInChanged(const std::vector<std::string>&, bool) override { PushCounts(); }
  size_t Send(const Bytes& frame, const std::string& target);
  std::vector<GateInfo> Gates() const;
  void Drain(std::chrono::milliseconds limit);
  void Stop();

 private:
  // The counter and the flag are atomic because read threads, senders and status calls touch them
  // without the hub's lock.
  struct Gate {
    std::shared_ptr<ClientConn> conn;
    Time connectedAt;
    std::atomic<uint64_t> frames{0};
    std::atomic<bool> stalled{false};  // its queue refused a frame; reported once until it drains
  };
  using GatePtr = std::shared_ptr<Gate>;

  std::shared_ptr<ClientConn> Connect(tcp::socket socket, Gate& gate);
  void OnRecord(Gate& gate, const tcpmsg::Message& message);
  void HandleFrame(Gate& gate, ByteView frame);
  void ApplyCheck(const Gate& gate, uint8_t cnst, std::string_view apId);
  void AnswerCongressStatus(Gate& gate);
  void PushCounts();
  bool SendTo(Gate& gate, const Bytes& frame);
  void Forget(const ClientConn& conn);
  std::vector<GatePtr> Snapshot() const;

  ConferenceState& state_;
  const GateServerLimits limits_;
  const Clock& clock_;
  std::shared_ptr<tcpmsg::MessageRegistry> registry_;
  mutable std::mutex mu_;       // guards gates_, stopped_, nextNetId_
  std::vector<GatePtr> gates_;  // oldest first
  bool stopped_ = false;
  std::atomic<bool> draining_{false};  // this side's streams are ended: nothing more is sent
  int64_t nextNetId_ = 1;
  // Joins the threads of a gate that went away; a connection's own thread cannot.
  asio::thread_pool reaper_{1};
};

void GateServer::Hub::Admit(tcp::socket socket) {
  auto gate = std::make_shared<Gate>();
  gate->connectedAt = clock_.Now();
  {
    std::lock_guard lock(mu_);
    // Checking stopped_ and adding the gate happen under one lock, so a gate is either in the list
    // that Stop copies or not admitted. Returning early destroys the socket, which closes it.
    if (stopped_) return;
    if (gates_.size() >= static_cast<size_t>(limits_.maxGates)) {
      boost::system::error_code ec;
      QLOG_WARN("gate refused: already ", gates_.size(), " gates connected (", socket.remote_endpoint(ec), ")");
      return;
    }
    gate->conn = Connect(std::move(socket), *gate);
    // The gate is listed before it is started: Forget looks it up in gates_, so a connection that
    // closed at once would otherwise not be found and would stay in the list afterwards.
    gates_.push_back(gate);
  }
  QLOG_INFO("gate connected: ", gate->conn->Name());
  gate->conn->Start();
}

// The caller holds mu_, which guards nextNetId_.
std::shared_ptr<ClientConn> GateServer::Hub::Connect(tcp::socket socket, Gate& gate) {
  // The callbacks run on the connection's threads, which end before the gate
  // and this hub are destroyed (see Forget and Stop), so plain pointers do.
  Gate* g = &gate;
  const auto drain = limits_.closeDrainLimit;
  return ClientConn::NewClientConn(
      nextNetId_++, tcpmsg::TcpStream::Adopt(std::move(socket)),
      {tcpmsg::OnMessageOption([this, g](std::shared_ptr<tcpmsg::Message> m, ClientConn&) { OnRecord(*g, *m); }),
       tcpmsg::OnCloseOption([this](ClientConn& c) { Forget(c); }), tcpmsg::RegistryOption(registry_),
       tcpmsg::BufferSizeOption(limits_.sendQueue), [drain](tcpmsg::ConnOptions& o) { o.closeDrainLimit = drain; }});
}

// A record's payload is one or more frames; what is not a well-formed frame is
// skipped and the gate stays connected.
void GateServer::Hub::OnRecord(Gate& gate, const tcpmsg::Message& message) {
  Guard("GateRecord", [&] {
    const auto* record = dynamic_cast<const gatelink::Message*>(&message);
    if (!record) return;
    size_t used = 0;
    for (ByteView frame : gatelink::ScanDatagram(record->Content)) {
      // Frames with wrong check bytes count as used too, so the warning below covers just the
      // bytes in which no frame was found: a 20-byte record with one 12-byte frame reports 8.
      used += frame.size();
      if (!gatelink::FrameCheckOk(frame)) continue;
      ++gate.frames;
      HandleFrame(gate, frame);
    }
    if (used != record->Content.size())
      QLOG_WARN("gate ", gate.conn->Name(), ": ", record->Content.size() - used, " bytes of a record skipped");
  });
}

void GateServer::Hub::HandleFrame(Gate& gate, ByteView frame) {
  const uint8_t cmd = frame[1];
  const uint8_t cnst = frame[2];
  // There is no length check here. For a frame shorter than kFrameOverhead the subtraction would
  // wrap, so the method must be given complete frames, as OnRecord does.
  const ByteView data = frame.subspan(gatelink::kFrameHeaderSize, frame.size() - gatelink::kFrameOverhead);
  switch (cmd) {
    case gatelink::kCmdPersonCheck:
      ApplyCheck(gate, cnst, gatelink::GBKToUTF8(data));
      break;
    case gatelink::kCmdCongressStatus:
      AnswerCongressStatus(gate);
      break;
    default:
      QLOG_INFO("gate ", gate.conn->Name(), ": command ", int{cmd}, " skipped");
  }
}

// The state tells this hub about the change, which pushes the new counts.
void GateServer::Hub::ApplyCheck(const Gate& gate, uint8_t cnst, std::string_view apId) {
  if (apId.empty() || (cnst != gatelink::kConstCheckIn && cnst != gatelink::kConstCheckOut)) {
    QLOG_WARN("gate ", gate.conn->Name(), ": check-in frame with parameter ", int{cnst}, " and id \"", apId,
              "\" skipped");
    return;
  }
  const bool in = cnst == gatelink::kConstCheckIn;
  // For a real change this call comes back through OnCheckInChanged and PushCounts before it
  // returns, on this gate's read thread. The hub's mu_ must not be held here, since sending takes
  // it for the snapshot.
  const auto found = state_.CheckIn({std::string(apId)}, in);
  QLOG_INFO("gate ", gate.conn->Name(), in ? ": check-in " : ": check-out ", apId, found.empty() ? " (unknown)" : "");
}

// Check-in start, then who is already checked in, as a server gate answers.
void GateServer::Hub::AnswerCongressStatus(Gate& gate) {
  SendTo(gate, gatelink::FullCheckSum(gatelink::MakeFrame(gatelink::kCmdCheckInStart, 0, ByteView())));
  for (const std::string& part : gatelink::IdListFrames(state_.CheckedInIds()))
    SendTo(gate, gatelink::FullCheckSum(gatelink::MakeFrame(gatelink::kCmdRelayedChecks, 0, part)));
}

void GateServer::Hub::PushCounts() {
  // The counts are read afresh instead of being worked out from the ids in the notice. With 120
  // voters of whom 45 have arrived, the text is "120|45|75".
  const auto c = state_.CheckInCounts();
  // The first part is not read by the gates; it carries the number of voters.
  const std::string data =
      std::to_string(c.voters) + "|" + std::to_string(c.arrived) + "|" + std::to_string(c.voters - c.arrived);
  Send(gatelink::FullCheckSum(gatelink::MakeFrame(gatelink::kCmdCounts, 0, data)), {});
}

bool GateServer::Hub::SendTo(Gate& gate, const Bytes& frame) {
  if (draining_) return false;
  const tcpmsg::Error err = gate.conn->Write(gatelink::Message(frame));
  if (!err) {
    gate.stalled = false;
    return true;
  }
  if (err == tcpmsg::Err::ErrWouldBlock && !gate.stalled.exchange(true))
    QLOG_WARN("gate ", gate.conn->Name(), " takes no frames: its queue is full, frames are dropped");
  return false;
}

size_t GateServer::Hub::Send(const Bytes& frame, const std::string& target) {
  size_t taken = 0;
  // The snapshot's shared pointers keep each gate alive even if Forget removes it during the loop,
  // and a write does not hold up connects or disconnects.
  for (const GatePtr& gate : Snapshot()) {
    const std::string& name = gate->conn->Name();
    // A bare host can match several gates: "gate1" reaches both "gate1:7000" and "gate1:7001".
    if (!target.empty() && target != name && target != HostOf(name)) continue;
    if (SendTo(*gate, frame)) ++taken;
  }
  return taken;
}

std::vector<GateInfo> GateServer::Hub::Gates() const {
  std::vector<GateInfo> out;
  for (const GatePtr& gate : Snapshot()) out.push_back({gate->conn->Name(), gate->connectedAt, gate->frames.load()});
  return out;
}

std::vector<GateServer::Hub::GatePtr> GateServer::Hub::Snapshot() const {
  std::lock_guard lock(mu_);
  return gates_;
}

// Runs once per gate, on the thread that closes it: the gate leaves the list
// and the reaper joins its threads (after Stop, Stop itself does).
void GateServer::Hub::Forget(const ClientConn& conn) {
  std::lock_guard lock(mu_);
  const auto it = std::find_if(gates_.begin(), gates_.end(), [&](const GatePtr& g) { return g->conn.get() == &conn; });
  if (it == gates_.end()) return;
  GatePtr gate = std::move(*it);
  gates_.erase(it);
  QLOG_INFO("gate disconnected: ", conn.Name());
  // The task holds the gate until its threads are joined, which this thread, being one of them,
  // cannot do. Once stopped_ is set, Stop has its own copy of the list and closes the gate from
  // there.
  if (!stopped_) asio::post(reaper_, [gate] { gate->conn->Close(); });
}

// A gate reads the end of the stream and closes; what it wrote before that
// arrives ahead of its own end, which ends the reader here (Forget). Waiting
// for quiet sockets instead would miss a record that arrives just after the
// last look.
void GateServer::Hub::Drain(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  draining_ = true;
  for (const GatePtr& gate : Snapshot()) gate->conn->ShutdownWrite();
  while (!Snapshot().empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void GateServer::Hub::Stop() {
  std::vector<GatePtr> gates;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    gates = gates_;
  }
  // Closed without the lock, because Close waits for the connection's threads and one of them may
  // be in Forget, waiting for mu_.
  for (const GatePtr& gate : gates) gate->conn->Close();
  // The join also waits for tasks already posted, so gates that went away shortly before the stop
  // are finished too.
  reaper_.join();
}

// ---------------------------------------------------------------------------

struct GateServer::Net {
  // The acceptor and the timer are built on io, so it must be declared first, which also makes it
  // the last to be destroyed.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
};

GateServer::GateServer(ConferenceState& state, const std::string& address, int port, GateServerLimits limits,
                       const Clock& clock)
    : state_(state), hub_(std::make_shared<Hub>(state, limits, clock)), net_(std::make_unique<Net>()) {
  const tcp::endpoint endpoint(asio::ip::make_address(address), static_cast<unsigned short>(port));
  auto& acceptor = net_->acceptor;
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  // Asks the socket for its port, since with port 0 the system has picked one.
  port_ = acceptor.local_endpoint().port();
  state_.SetListener(hub_);
  // The first accept must be pending before the thread starts, because run() returns as soon as it
  // has no work.
  DoAccept();
  acceptThread_ = std::thread([this] { net_->io.run(); });
}

GateServer::~GateServer() { Stop(); }

void GateServer::DoAccept() {
  net_->acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      Guard("GateAccept", [&] { hub_->Admit(std::move(socket)); });
      // Each completed accept starts the next, so either an accept or the retry timer is pending
      // and run() keeps going.
      return DoAccept();
    }
    // For example out of descriptors: try again a little later instead of spinning.
    QLOG_WARN("gate accept failed: ", ec.message());
    net_->retry.expires_after(std::chrono::milliseconds(100));
    net_->retry.async_wait([this](boost::system::error_code wec) {
      if (!wec) DoAccept();
    });
  });
}

void GateServer::StopAccepting() {
  // Once the thread has been joined a further call does nothing, so Stop may follow an earlier
  // StopAccepting.
  if (!acceptThread_.joinable()) return;
  net_->io.stop();
  acceptThread_.join();
  boost::system::error_code ec;
  net_->acceptor.close(ec);  // no thread runs handlers any more
}

void GateServer::Drain(std::chrono::milliseconds limit) { hub_->Drain(limit); }

void GateServer::Stop() {
  // The first call does the work; the destructor's call after an explicit Stop returns here.
  if (stopped_.exchange(true)) return;
  // With the accept thread joined, no Admit can add or start a gate while the hub closes the
  // others.
  StopAccepting();
  // The state shares ownership of the hub until this call; a notice already under way holds its
  // own pointer.
  state_.SetListener(nullptr);
  hub_->Stop();
}

size_t GateServer::Send(uint8_t cmd, uint8_t cnst, std::string_view data, const std::string& target) {
  return hub_->Send(gatelink::FullCheckSum(gatelink::MakeFrame(cmd, cnst, data)), target);
}

std::vector<GateInfo> GateServer::Gates() const { return hub_->Gates(); }

}  // namespace qiv::confserver
