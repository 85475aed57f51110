#include "gatelink/MessageLink.h"

#include "common/KeepRunning.h"
#include "common/Log.h"
#include "common/Out.h"
#include "gatelink/FrameLink.h"
#include "gatelink/GateMessage.h"

namespace qiv::gatelink {

using tcpmsg::ClientConn;
using tcpmsg::TcpStream;

MessageLink::MessageLink(MessageLinkOptions options)
    : options_(std::move(options)),
      registry_(std::make_shared<tcpmsg::MessageRegistry>()),
      netLog_(std::make_shared<tcplog::Logger>()) {
  registry_->Register(kGateRecordType, DeserializeMessage);
}

MessageLink::~MessageLink() { Stop(); }

void MessageLink::Start() {
  std::lock_guard lock(stopMu_);
  if (stopping_ || connectThread_.joinable()) return;
  connectThread_ = std::thread([this] {
    KeepRunning("ConnectToServer", [this] { ConnectToServer(); },
                [this] { return SleepFor(options_.timings.reconnectInterval); });
  });
}

void MessageLink::Stop() {
  {
    std::lock_guard lock(stopMu_);
    stopping_ = true;
    stopCv_.notify_all();
  }
  std::shared_ptr<ClientConn> conn;
  {
    std::lock_guard lock(SendLock);
    conn = AsClicent;
  }
  if (conn) conn->Close();
  if (connectThread_.joinable()) connectThread_.join();
}

bool MessageLink::Stopping() {
  std::lock_guard lock(stopMu_);
  return stopping_;
}

bool MessageLink::SleepFor(std::chrono::milliseconds d) {
  std::unique_lock lock(stopMu_);
  return !stopCv_.wait_for(lock, d, [&] { return stopping_; });
}

void MessageLink::ConnectToServer() {
  const GateLinkTimings& t = options_.timings;
  while (!Stopping()) {
    std::string error;
    auto stream = TcpStream::Dial(options_.serverHost(), options_.port, t.connectTimeout, &error);
    if (!stream) {
      TCPLOGF(netLog_, tcplog::Level::Info, "连接失败，{} 后重试... 错误: {}\n",
              std::chrono::duration<double>(t.reconnectInterval).count(), error);
      SleepFor(t.reconnectInterval);
      continue;
    }
    stream->SetLinkTimeout(t.linkTimeout);
    RunConnection(std::move(stream));
  }
}

void MessageLink::RunConnection(std::unique_ptr<TcpStream> stream) {
  auto conn = ClientConn::NewClientConn(
      0, std::move(stream),
      {tcpmsg::OnConnectOption([this](ClientConn& c) { return OnConnect(c); }),
       tcpmsg::OnMessageOption([this](std::shared_ptr<tcpmsg::Message> m, ClientConn& c) { OnMessage(m, c); }),
       tcpmsg::OnCloseOption([this](ClientConn&) { OnClose(); }),
       tcpmsg::OnErrorOption([this](ClientConn&) { isConnect_ = false; }), tcpmsg::RegistryOption(registry_),
       tcpmsg::LoggerOption(netLog_)});
  {
    std::lock_guard lock(stopMu_);
    if (stopping_) return;
    connectionLost_ = false;
  }
  {
    std::lock_guard lock(SendLock);
    AsClicent = conn;
  }
  try {
    conn->Start();
  } catch (...) {  // no thread for it: what it took goes back to the queue
    conn->Close();
    TakeBack(*conn);
    throw;
  }
  // While the connection lives, hand it what is still queued now and then
  // (frames that did not fit its send queue must not wait for the next loss)
  // and let the journal go of what the server has acknowledged.
  while (true) {
    std::unique_lock lock(stopMu_);
    if (stopCv_.wait_for(lock, options_.timings.ackPoll, [&] { return connectionLost_ || stopping_; })) break;
    lock.unlock();
    Tend(*conn);
  }
  conn->Close();
  TakeBack(*conn);
}

void MessageLink::Tend(ClientConn& conn) {
  std::vector<uint64_t> delivered;
  {
    std::lock_guard lock(SendLock);
    if (isConnect_) FlushPendingLocked(conn);
    if (!inFlight_.Empty()) delivered = inFlight_.Acknowledged(conn.AcknowledgedBytes());
  }
  ReportDelivered(delivered);
}

// The connection knows how many of the records it took were not
// acknowledged; those are the last ones handed to it.
void MessageLink::TakeBack(ClientConn& conn) {
  std::vector<uint64_t> delivered;
  {
    std::lock_guard lock(SendLock);
    if (AsClicent.get() == &conn) AsClicent.reset();
    delivered = inFlight_.AcknowledgedAllBut(conn.Undelivered().size());
    const std::vector<QueuedFrame> again = CheckInsToSendAgain(inFlight_.TakeAll(), "the conference server");
    for (const QueuedFrame& f : again) unsentBytes_ += f.frame.size();
    UnSendToServerData.insert(UnSendToServerData.begin(), again.begin(), again.end());
  }
  ReportDelivered(delivered);
}

void MessageLink::ReportDelivered(const std::vector<uint64_t>& seqs) {
  if (options_.onDelivered)
    for (uint64_t seq : seqs) options_.onDelivered(seq);
}

bool MessageLink::OnConnect(ClientConn& conn) {
  TCPLOGF(netLog_, tcplog::Level::Info, "on connect");
  isConnect_ = true;
  std::lock_guard lock(SendLock);
  FlushPendingLocked(conn);
  return true;
}

void MessageLink::OnMessage(const std::shared_ptr<tcpmsg::Message>& message, ClientConn& conn) {
  const auto* gateMessage = dynamic_cast<const Message*>(message.get());
  if (!gateMessage) return;
  const std::string& name = conn.Name();
  const std::string host = name.substr(0, name.find(':'));
  Println(ByteList(gateMessage->Content), host);
  if (options_.onPayload) options_.onPayload(host, gateMessage->Content);
}

void MessageLink::OnClose() {
  TCPLOGF(netLog_, tcplog::Level::Info, "连接关闭，尝试重连...");
  isConnect_ = false;
  std::lock_guard lock(stopMu_);
  connectionLost_ = true;
  stopCv_.notify_all();
}

// Oldest first; stops at the first frame the connection refuses (queue full or
// closing), which stays queued with everything behind it.
void MessageLink::FlushPendingLocked(ClientConn& conn) {
  RefillLocked();
  while (!UnSendToServerData.empty()) {
    QueuedFrame& front = UnSendToServerData.front();
    if (conn.Write(Message(front.frame))) return;
    NoteHandedOn(front);
    const size_t streamBytes = front.frame.size() + tcpmsg::kRecordHeaderSize;
    unsentBytes_ -= front.frame.size();
    inFlight_.Written(std::move(front), streamBytes);
    UnSendToServerData.pop_front();
    if (UnSendToServerData.empty()) RefillLocked();
  }
}

bool MessageLink::FullLocked() const {
  return UnSendToServerData.size() >= options_.unsentRoom || unsentBytes_ >= options_.unsentBytes;
}

void MessageLink::SpillLocked(const Bytes& frame, uint64_t journalSeq) {
  if (journalSeq == 0) {
    QLOG_ERROR("SendToServer: no room among the ", UnSendToServerData.size(),
               " frames waiting for the conference server; not journaled, dropped: ", ByteList(frame));
    return;
  }
  if (!spilling_) {
    spilling_ = true;
    spilledAfter_ = journalSeq - 1;
    QLOG_WARN("the frames waiting for the conference server fill their queue; check-ins wait in the journal");
  }
  lastSpilled_ = journalSeq;
}

// Taken back once the queue is down to half its room, until it is full again,
// so a long outage is worked off without the queue ever exceeding its room.
void MessageLink::RefillLocked() {
  constexpr size_t kBatch = 64;
  while (spilling_ && UnSendToServerData.size() < options_.unsentRoom / 2 &&
         unsentBytes_ < options_.unsentBytes / 2) {
    std::vector<QueuedFrame> frames = options_.fromJournal ? options_.fromJournal(spilledAfter_, kBatch)
                                                           : std::vector<QueuedFrame>();
    std::erase_if(frames, [&](const QueuedFrame& f) { return f.journalSeq > lastSpilled_; });
    if (frames.empty()) spilling_ = false;
    for (QueuedFrame& f : frames) {
      if (FullLocked()) return;
      spilledAfter_ = f.journalSeq;
      unsentBytes_ += f.frame.size();
      UnSendToServerData.push_back(std::move(f));
    }
    if (spilledAfter_ >= lastSpilled_) spilling_ = false;
  }
}

void MessageLink::NoteHandedOn(QueuedFrame& frame) {
  const auto queued = std::exchange(frame.queued, {});
  if (queued == std::chrono::steady_clock::time_point{} || frame.frame.size() < 2 || frame.frame[1] != kCmdPersonCheck ||
      !options_.onCheckInHandedOn)
    return;
  options_.onCheckInHandedOn(std::chrono::steady_clock::now() - queued);
}

void MessageLink::Send(Bytes frame, uint64_t journalSeq) {
  // The frame joins the queue behind older frames, so frames reach the server
  // in the order they were made, whatever the connection did.
  bool waits = false;
  {
    std::lock_guard lock(SendLock);
    if (spilling_ || FullLocked()) {
      SpillLocked(frame, journalSeq);
    } else {
      unsentBytes_ += frame.size();
      UnSendToServerData.push_back({frame, journalSeq, std::chrono::steady_clock::now()});
    }
    if (isConnect_ && AsClicent) FlushPendingLocked(*AsClicent);
    waits = !UnSendToServerData.empty() || spilling_;
  }
  // Written (and synced) to the log without the send lock: the link's writer goes on meanwhile.
  if (waits) QLOG_ERROR("SendToServer发送卡号失败:", "{" + ByteList(frame) + "}");
}

void MessageLink::ClearUnSendToServerData() {
  std::lock_guard lock(SendLock);
  std::erase_if(UnSendToServerData,
                [](const QueuedFrame& f) { return f.frame.size() < 2 || f.frame[1] != kCmdPersonCheck; });
  unsentBytes_ = 0;
  for (const QueuedFrame& f : UnSendToServerData) unsentBytes_ += f.frame.size();
  if (!UnSendToServerData.empty())
    QLOG_INFO(UnSendToServerData.size(), " check-ins not yet delivered to the conference server are kept for delivery");
}

size_t MessageLink::PendingCount() const {
  std::lock_guard lock(SendLock);
  return UnSendToServerData.size();
}

}  // namespace qiv::gatelink
