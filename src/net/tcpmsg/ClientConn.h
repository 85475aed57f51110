// ClientConn: one message connection (typed records over TCP) with three
// threads of its own — read (decodes records; calls onMessage on this thread),
// write (sends what is queued) and handle (runs registry handlers). A record
// written while nothing is queued or being sent goes out on the caller's
// thread as far as the socket takes it at once; the rest, everything written
// meanwhile and everything written before Start is the writer's. One sender at a time, so records go out
// whole and in order. Start() calls onConnect on
// the caller's thread before the threads exist. Close() runs once, from
// whichever thread is first (onClose runs there); a caller that is not one of
// the connection's threads also joins them. Destroy a connection from a thread
// that is not its own. After Close, Undelivered() gives back the records the
// peer's TCP never acknowledged.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "net/tcplog/Logger.h"
#include "net/tcpmsg/Codec.h"
#include "net/tcpmsg/SendLedger.h"
#include "net/tcpmsg/TcpStream.h"

namespace qiv::tcpmsg {

class ClientConn;

struct ConnOptions {
  std::function<bool(ClientConn&)> onConnect;
  std::function<void(std::shared_ptr<Message>, ClientConn&)> onMessage;
  std::function<void(ClientConn&)> onClose;
  std::function<void(ClientConn&)> onError;  // kept for the option set; the connection never raises it
  std::shared_ptr<Codec> codec;              // default: TypeLengthValueCodec over `registry`
  std::shared_ptr<const MessageRegistry> registry;
  std::shared_ptr<tcplog::Logger> logger;  // null: no reports
  int bufferSize = 0;                      // room of the send and handler queues; 256 when not positive
  // How long Close lets the writer send what is still queued before it cuts the socket.
  std::chrono::milliseconds closeDrainLimit{3000};
};

using ConnOption = std::function<void(ConnOptions&)>;
ConnOption OnConnectOption(std::function<bool(ClientConn&)> f);
ConnOption OnMessageOption(std::function<void(std::shared_ptr<Message>, ClientConn&)> f);
ConnOption OnCloseOption(std::function<void(ClientConn&)> f);
ConnOption OnErrorOption(std::function<void(ClientConn&)> f);
ConnOption CodecOption(std::shared_ptr<Codec> codec);
ConnOption RegistryOption(std::shared_ptr<const MessageRegistry> registry);
ConnOption LoggerOption(std::shared_ptr<tcplog::Logger> logger);
ConnOption BufferSizeOption(int size);

constexpr int kDefaultBufferSize = 256;

class ClientConn final : public WriteCloser {
 public:
  static std::shared_ptr<ClientConn> NewClientConn(int64_t netid, std::unique_ptr<TcpStream> c,
                                                   const std::vector<ConnOption>& opts);
  ~ClientConn() override;
  ClientConn(const ClientConn&) = delete;
  ClientConn& operator=(const ClientConn&) = delete;

  void Start();
  // Sends or queues the encoded record without waiting for the peer:
  // ErrWouldBlock when the queue is full, ErrServerClosed once closing has begun.
  Error Write(const Message& message) override;
  void Close() override;
  // The encoded records that were queued but never written, or written but
  // not acknowledged by the peer's TCP when the connection closed, oldest
  // first. Empty until Close has finished.
  std::vector<Bytes> Undelivered() const;

  const std::string& Name() const { return name_; }  // remote "host:port"
  int64_t NetID() const { return netid_; }
  int64_t HeartBeat() const { return heart_.load(); }  // ns since the Unix epoch
  void SetHeartBeat(int64_t nanos) { heart_ = nanos; }
  const std::string& LocalAddr() const { return rawConn_->LocalAddress(); }
  const std::string& RemoteAddr() const { return rawConn_->RemoteAddress(); }
  bool Connected() const { return connected_.load(); }
  // Ends this side's stream: the peer reads its end and closes, while this
  // side still reads what the peer sent until then.
  void ShutdownWrite() { rawConn_->ShutdownWrite(); }
  // Bytes of the records written so far that the peer's TCP has acknowledged
  // (from the start of the connection); any thread, while it is connected.
  uint64_t AcknowledgedBytes() const { return ledger_.Snapshot(*rawConn_).bytes; }

  const std::string Addr;

 private:
  ClientConn(int64_t netid, std::unique_ptr<TcpStream> c, ConnOptions opts);
  void ReadLoop();
  void WriteLoop();
  bool WriterHasWorkLocked() const;
  Error WriteNextLocked(std::unique_lock<std::mutex>& lock);
  Error WriteRecord(Bytes record);
  Error WriteKept(std::span<const uint8_t> bytes);
  void SendFromCaller(std::unique_lock<std::mutex>& lock, Bytes record);
  void HandleLoop();
  template <class Body>
  void RunLoop(const char* exitReport, Body body);
  void ThreadEnded();
  void CloseOnce();
  void WaitThreadsEnded(int self);
  void JoinThreads();
  bool Cancelled();
  static int64_t NowNanos();

  ConnOptions opts_;
  const int64_t netid_;
  std::unique_ptr<TcpStream> rawConn_;
  const std::string name_;
  std::atomic<int64_t> heart_;
  std::atomic<bool> connected_{false};
  std::once_flag once_;

  mutable std::mutex qmu_;  // guards the queues, `rest_`, `writing_`, `cancelled_`, `closing_`, `running_`, `undelivered_`
  std::condition_variable qcv_;
  std::condition_variable writeCv_;  // the writer's: work queued, a caller's send ended, cancelled
  std::deque<Bytes> sendCh_;
  Bytes rest_;            // the unsent end of a record a caller began to send
  bool writing_ = false;  // a thread is sending: the writer, or a caller
  SendLedger ledger_;     // the sending thread's (`writing_`), until the writer has ended
  std::vector<Bytes> undelivered_;
  std::deque<std::pair<HandlerContext, HandlerFunc>> handlerCh_;
  static constexpr int kThreads = 3;
  bool closing_ = false;    // writes are refused
  bool cancelled_ = false;  // threads end
  int running_ = 0;         // threads started and not yet ended

  std::mutex joinMu_;
  std::thread readThread_, writeThread_, handleThread_;
};

}  // namespace qiv::tcpmsg
