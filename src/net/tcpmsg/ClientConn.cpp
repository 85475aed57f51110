#include "net/tcpmsg/ClientConn.h"

#include <chrono>
#include <exception>

namespace qiv::tcpmsg {

using tcplog::Level;

namespace {
// The connection whose thread this is, and whether that thread still counts
// as running: Close called from inside a loop must not wait for its own thread.
struct LoopThread {
  const ClientConn* owner = nullptr;
  bool counted = false;
};
thread_local LoopThread tlsLoop;
}  // namespace

ConnOption OnConnectOption(std::function<bool(ClientConn&)> f) {
  return [f = std::move(f)](ConnOptions& o) { o.onConnect = f; };
}
ConnOption OnMessageOption(std::function<void(std::shared_ptr<Message>, ClientConn&)> f) {
  return [f = std::move(f)](ConnOptions& o) { o.onMessage = f; };
}
ConnOption OnCloseOption(std::function<void(ClientConn&)> f) {
  return [f = std::move(f)](ConnOptions& o) { o.onClose = f; };
}
ConnOption OnErrorOption(std::function<void(ClientConn&)> f) {
  return [f = std::move(f)](ConnOptions& o) { o.onError = f; };
}
ConnOption CodecOption(std::shared_ptr<Codec> codec) {
  return [codec = std::move(codec)](ConnOptions& o) { o.codec = codec; };
}
ConnOption RegistryOption(std::shared_ptr<const MessageRegistry> registry) {
  return [registry = std::move(registry)](ConnOptions& o) { o.registry = registry; };
}
ConnOption LoggerOption(std::shared_ptr<tcplog::Logger> logger) {
  return [logger = std::move(logger)](ConnOptions& o) { o.logger = logger; };
}
ConnOption BufferSizeOption(int size) {
  return [size](ConnOptions& o) { o.bufferSize = size; };
}

std::shared_ptr<ClientConn> ClientConn::NewClientConn(int64_t netid, std::unique_ptr<TcpStream> c,
                                                      const std::vector<ConnOption>& opts) {
  ConnOptions options;
  for (const auto& set : opts) set(options);
  if (!options.registry) options.registry = std::make_shared<MessageRegistry>();
  if (!options.codec) options.codec = std::make_shared<TypeLengthValueCodec>(options.registry, options.logger);
  if (options.bufferSize <= 0) options.bufferSize = kDefaultBufferSize;
  return std::shared_ptr<ClientConn>(new ClientConn(netid, std::move(c), std::move(options)));
}

ClientConn::ClientConn(int64_t netid, std::unique_ptr<TcpStream> c, ConnOptions opts)
    : Addr(c->RemoteAddress()),
      opts_(std::move(opts)),
      netid_(netid),
      rawConn_(std::move(c)),
      name_(rawConn_->RemoteAddress()),
      heart_(NowNanos()) {}

ClientConn::~ClientConn() {
  Close();
  // Destroyed by one of its own threads (against the rule above): do not end the process.
  for (std::thread* t : {&readThread_, &writeThread_, &handleThread_})
    if (t->joinable()) t->detach();
}

int64_t ClientConn::NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void ClientConn::Start() {
  TCPLOGF(opts_.logger, Level::Info, "conn start, <{} -> {}>\n", LocalAddr(), RemoteAddr());
  if (opts_.onConnect) opts_.onConnect(*this);
  connected_ = true;
  {
    std::lock_guard lock(qmu_);
    if (cancelled_) return;  // closed from onConnect
    running_ = kThreads;
  }
  std::lock_guard join(joinMu_);
  readThread_ = std::thread([this] { RunLoop("readLoop go-routine exited", [this] { ReadLoop(); }); });
  writeThread_ = std::thread([this] { RunLoop("writeLoop go-routine exited", [this] { WriteLoop(); }); });
  handleThread_ = std::thread([this] { RunLoop("handleLoop go-routine exited", [this] { HandleLoop(); }); });
}

template <class Body>
void ClientConn::RunLoop(const char* exitReport, Body body) {
  tlsLoop = {this, true};
  try {
    body();
  } catch (const std::exception& e) {
    TCPLOGF(opts_.logger, Level::Error, "panics: {}\n", e.what());
  }
  ThreadEnded();
  TCPLOGF(opts_.logger, Level::Debug, "{}", exitReport);
  Close();
}

void ClientConn::ThreadEnded() {
  std::lock_guard lock(qmu_);
  --running_;
  tlsLoop.counted = false;
  qcv_.notify_all();
}

bool ClientConn::Cancelled() {
  std::lock_guard lock(qmu_);
  return cancelled_;
}

void ClientConn::ReadLoop() {
  while (true) {
    Decoded d = opts_.codec->Decode(*rawConn_);
    if (Cancelled()) {
      TCPLOGF(opts_.logger, Level::Debug, "receiving cancel signal from conn");
      return;
    }
    if (d.err) {
      TCPLOGF(opts_.logger, Level::Error, "error decoding message {}\n", d.err.Text());
      if (d.err == Err::ErrUndefined) {
        SetHeartBeat(NowNanos());
        continue;
      }
      return;
    }
    SetHeartBeat(NowNanos());
    const auto entry = opts_.registry->Find(d.type);
    if (entry && entry->handler) {
      std::unique_lock lock(qmu_);
      qcv_.wait(lock, [&] { return cancelled_ || handlerCh_.size() < static_cast<size_t>(opts_.bufferSize); });
      if (cancelled_) return;
      handlerCh_.emplace_back(HandlerContext{d.message, netid_}, entry->handler);
      qcv_.notify_all();
    } else if (opts_.onMessage) {
      TCPLOGF(opts_.logger, Level::Info, "message {} call onMessage()\n", d.type);
      opts_.onMessage(d.message, *this);
    } else {
      TCPLOGF(opts_.logger, Level::Warn, "no handler or onMessage() found for message {}\n", d.type);
    }
  }
}

bool ClientConn::WriterHasWorkLocked() const { return !rest_.empty() || !sendCh_.empty(); }

// The writer takes the rest of a record a caller could not send whole before
// any queued record, so records go out whole and in order.
Error ClientConn::WriteNextLocked(std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  Error err;
  if (!rest_.empty()) {
    Bytes rest = std::exchange(rest_, {});
    lock.unlock();
    err = WriteKept(rest);
  } else {
    Bytes record = std::move(sendCh_.front());
    sendCh_.pop_front();
    lock.unlock();
    err = WriteRecord(std::move(record));
  }
  lock.lock();
  writing_ = false;
  return err;
}

void ClientConn::WriteLoop() {
  std::unique_lock lock(qmu_);
  while (true) {
    writeCv_.wait(lock, [&] { return cancelled_ || (!writing_ && WriterHasWorkLocked()); });
    if (cancelled_) break;
    if (const Error err = WriteNextLocked(lock)) {
      TCPLOGF(opts_.logger, Level::Error, "error writing data {}\n", err.Text());
      break;
    }
  }
  // Whatever is still queued goes out before the thread ends, after a
  // caller's write in progress.
  writeCv_.wait(lock, [&] { return !writing_; });
  while (WriterHasWorkLocked())
    if (const Error err = WriteNextLocked(lock)) TCPLOGF(opts_.logger, Level::Error, "error writing data {}\n", err.Text());
}

Error ClientConn::WriteRecord(Bytes record) { return WriteKept(ledger_.Add(std::move(record))); }

// Bytes of records already in the ledger.
Error ClientConn::WriteKept(std::span<const uint8_t> bytes) {
  size_t written = 0;
  const Error err = rawConn_->WriteAll(bytes, &written);
  ledger_.Wrote(written);
  if (!err) ledger_.Forget(ledger_.Snapshot(*rawConn_));
  return err;
}

// On the caller's thread, without waiting for the peer: a record that is
// alone goes out without waking the writer. What the socket does not take at
// once is left to the writer.
void ClientConn::SendFromCaller(std::unique_lock<std::mutex>& lock, Bytes record) {
  writing_ = true;
  lock.unlock();
  const Bytes& kept = ledger_.Add(std::move(record));
  size_t written = 0;
  const Error err = rawConn_->SendNow(kept, &written);
  ledger_.Wrote(written);
  Bytes rest;
  if (!err && written < kept.size())
    rest.assign(kept.begin() + static_cast<std::ptrdiff_t>(written), kept.end());
  else if (!err)
    ledger_.Forget(ledger_.Snapshot(*rawConn_));  // may free `kept`
  lock.lock();
  writing_ = false;
  if (err) {
    // The reader sees the broken socket and closes the connection; the
    // record stays in the ledger and is given back as undelivered.
    TCPLOGF(opts_.logger, Level::Error, "error writing data {}\n", err.Text());
    rawConn_->Shutdown();
  } else {
    rest_ = std::move(rest);
  }
  // Only a writer with work, a draining writer or a closing thread waits for this send.
  if (WriterHasWorkLocked() || cancelled_) writeCv_.notify_all();
  if (closing_) qcv_.notify_all();
}

void ClientConn::HandleLoop() {
  std::unique_lock lock(qmu_);
  while (true) {
    qcv_.wait(lock, [&] { return cancelled_ || !handlerCh_.empty(); });
    if (cancelled_) return;
    auto [ctx, handler] = std::move(handlerCh_.front());
    handlerCh_.pop_front();
    qcv_.notify_all();
    lock.unlock();
    handler(ctx, *this);
    lock.lock();
  }
}

Error ClientConn::Write(const Message& message) {
  auto record = opts_.codec->Encode(message);
  if (record.err) {
    TCPLOGF(opts_.logger, Level::Error, "asyncWrite error {}\n", record.err.Text());
    return record.err;
  }
  std::unique_lock lock(qmu_);
  if (closing_) return Error::Of(Err::ErrServerClosed);
  // Before the start (and once a thread has ended) records only queue.
  if (running_ == kThreads && !writing_ && !WriterHasWorkLocked()) {
    SendFromCaller(lock, std::move(record.value));
    return {};
  }
  if (sendCh_.size() >= static_cast<size_t>(opts_.bufferSize)) return Error::Of(Err::ErrWouldBlock);
  sendCh_.push_back(std::move(record.value));
  writeCv_.notify_one();
  return {};
}

void ClientConn::Close() {
  std::call_once(once_, [this] { CloseOnce(); });
  if (tlsLoop.owner != this) JoinThreads();
}

void ClientConn::CloseOnce() {
  TCPLOGF(opts_.logger, Level::Info, "conn close gracefully, <{} -> {}>\n", LocalAddr(), RemoteAddr());
  {
    std::lock_guard lock(qmu_);
    closing_ = true;
  }
  if (opts_.onClose) opts_.onClose(*this);
  {
    std::lock_guard lock(qmu_);
    cancelled_ = true;
    qcv_.notify_all();
    writeCv_.notify_all();
  }
  // Reading stops at once; the writer may still send what was queued.
  rawConn_->ShutdownRead();
  WaitThreadsEnded(tlsLoop.owner == this && tlsLoop.counted ? 1 : 0);
  connected_ = false;
}

void ClientConn::WaitThreadsEnded(int self) {
  std::unique_lock lock(qmu_);
  const bool drained =
      qcv_.wait_for(lock, opts_.closeDrainLimit, [&] { return running_ <= self && !writing_; });
  // Read before this side's shutdown, which the socket counts as one more byte.
  const SendLedger::Acknowledged acked = ledger_.Snapshot(*rawConn_);
  if (!drained) {
    // The peer takes no more bytes: cut the connection so the writer ends.
    rawConn_->Shutdown();
    qcv_.wait(lock, [&] { return running_ <= self && !writing_; });
  }
  rawConn_->Shutdown();
  undelivered_ = ledger_.TakeUnacknowledged(acked);
  rest_.clear();  // its record is in the ledger
  for (Bytes& record : sendCh_) undelivered_.push_back(std::move(record));
  sendCh_.clear();
}

std::vector<Bytes> ClientConn::Undelivered() const {
  std::lock_guard lock(qmu_);
  return undelivered_;
}

void ClientConn::JoinThreads() {
  std::lock_guard lock(joinMu_);
  for (std::thread* t : {&readThread_, &writeThread_, &handleThread_})
    if (t->joinable()) t->join();
}

}  // namespace qiv::tcpmsg
