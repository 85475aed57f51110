/*
 * Runs one WebSocket connection for the hub, with a reading and a writing chain on the stream's
 * executor. Accept answers the handshake and starts both; each text read goes to the hub, and its
 * cost decides how long the next read waits. Other threads only queue messages or set closed_
 * under mu_, and DoWrite sends them one at a time. Handlers share ownership of the client, so it
 * lives until the last one ends.
 */
#include "web/WsClient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "common/Log.h"
#include "common/Out.h"
#include "web/ClientManager.h"
#include "web/Listener.h"

namespace qiv::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// A dead peer is noticed within seconds even while nothing is sent.
void KeepAlive(int fd, int periodSeconds) {
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &periodSeconds, sizeof periodSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &periodSeconds, sizeof periodSeconds);
}

constexpr int kKeepAliveSeconds = 3;

// Limits only the handshakes: a silent but healthy client is never dropped for being idle.
websocket::stream_base::timeout HandshakeTimeout(std::chrono::seconds limit) {
  websocket::stream_base::timeout t{};
  t.handshake_timeout = limit;
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  return t;
}

}  // namespace

WsClient::WsClient(beast::tcp_stream stream, std::string id, ClientManager& hub, ConnectionSlot slot)
    : ws_(std::move(stream)),
      id_(std::move(id)),
      hub_(hub),
      limits_(hub.Limits().client),
      slot_(std::move(slot)),
      readBudget_(limits_.reads),
      readPause_(ws_.get_executor()) {
  auto& socket = beast::get_lowest_layer(ws_).socket();
  beast::error_code ec;
  // Fails when the peer has already gone; peer_ and loopback_ then keep their initial values.
  const auto remote = socket.remote_endpoint(ec);
  if (!ec) {
    const asio::ip::address address = PeerAddress(remote.address());
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    peer_ = host + ":" + std::to_string(remote.port());
    loopback_ = IsLoopbackAddress(address);
  }
  KeepAlive(socket.native_handle(), kKeepAliveSeconds);
  beast::get_lowest_layer(ws_).expires_never();  // the WebSocket layer keeps its own time limits
  ws_.set_option(HandshakeTimeout(std::chrono::seconds(10)));
  ws_.read_message_max(limits_.readMessageMax);
  ws_.text(true);
  // A screen message goes out as one frame in one write, not in 4 KB fragments
  // that each cost a system call and a segment.
  ws_.auto_fragment(false);
}

void WsClient::Accept(Request request, std::function<void(bool)> done) {
  // Kept in a member because async_accept reads it until the handshake ends; the handler then
  // frees it.
  request_ = std::move(request);
  ws_.async_accept(request_, [self = shared_from_this(), done = std::move(done)](beast::error_code ec) {
    self->request_ = {};
    if (ec) {
      // The client was registered before the handshake, so a failed one must take it out again.
      self->hub_.Unregister(self);
      self->CloseSocket();
      done(false);
      return;
    }
    self->ws_.set_option(HandshakeTimeout(std::chrono::seconds(3)));  // now bounds the closing handshake
    {
      // Messages may have been queued during the handshake, when QueueLocked does not start a
      // write. They, or an early CloseSend, are picked up here.
      std::lock_guard lock(self->mu_);
      self->started_ = true;
      if (!self->queue_.empty() || self->closed_) self->ScheduleWrite();
    }
    done(true);
    self->DoRead();
  });
}

void WsClient::DoRead() {
  ws_.async_read(readBuffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) return self->EndReader();
    std::string text = beast::buffers_to_string(self->readBuffer_.data());
    // Without this the next message would be appended to this one.
    self->readBuffer_.consume(self->readBuffer_.size());
    self->OnText(std::move(text));
  });
}

void WsClient::OnText(std::string text) {
  size_t caused = 0;
  try {
    caused = hub_.OnClientText(shared_from_this(), text);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    QLOG_ERROR("Read function=Read error=", what);
    QLOG_ERROR("websocketserversRead:", what);
    Println("Read:", what);
    return EndReader();
  }
  // A read costs 1 plus its share of bytes, in and caused: with bytesPerRead at 1000, a text of
  // 500 bytes that causes 1500 costs 1 + 2 = 3.
  const double cost = 1.0 + static_cast<double>(text.size() + caused) / static_cast<double>(limits_.bytesPerRead);
  ReadAfter(readBudget_.Spend(cost));
}

void WsClient::ReadAfter(std::chrono::milliseconds wait) {
  if (wait.count() == 0) return DoRead();
  // Nothing is read during the pause, so a flooding client is slowed by its own full connection.
  readPause_.expires_after(wait);
  readPause_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec) return self->EndReader();
    self->DoRead();
  });
}

void WsClient::EndReader() {
  hub_.Unregister(shared_from_this());
  CloseSocket();
}

WsClient::Put WsClient::Send(Text message) {
  std::lock_guard lock(mu_);
  return QueueLocked({std::move(message)}, QueueRoom{limits_.queueMessages, limits_.queueBytes});
}

WsClient::Put WsClient::SendWithin(const std::vector<Text>& messages, QueueRoom room) {
  std::lock_guard lock(mu_);
  return QueueLocked(messages, room);
}

// The caller must hold mu_. The messages are queued together or not at all: with room for 10 and 8
// waiting, 3 more give 11 and none is taken.
WsClient::Put WsClient::QueueLocked(const std::vector<Text>& messages, QueueRoom room) {
  if (closed_) return Put::Closed;
  size_t bytes = 0;
  for (const Text& m : messages) bytes += m->size();
  if (queue_.size() + messages.size() > room.messages || queuedBytes_ + bytes > room.bytes) return Put::Full;
  queuedBytes_ += bytes;
  queue_.insert(queue_.end(), messages.begin(), messages.end());
  // writing_ allows only one write chain, as the stream permits one write at a time.
  if (started_ && !writing_) ScheduleWrite();
  return Put::Queued;
}

void WsClient::CloseSend() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  // Messages still waiting are dropped, but one already being written is finished; DoWrite then
  // finds the queue empty and closes.
  queue_.clear();
  queuedBytes_ = 0;
  if (started_ && !writing_) ScheduleWrite();
}

void WsClient::Abort() {
  // Posted, since the caller may be on another thread than the stream's handlers.
  asio::post(ws_.get_executor(), [self = shared_from_this()] { self->CloseSocket(); });
}

void WsClient::ScheduleWrite() {
  // Needs mu_ held. The write is posted and not called, because DoWrite takes the same lock.
  writing_ = true;
  asio::post(ws_.get_executor(), [self = shared_from_this()] { self->DoWrite(); });
}

void WsClient::DoWrite() {
  Text next;
  {
    std::lock_guard lock(mu_);
    if (queue_.empty()) {
      if (!closed_) {
        // Cleared under the same lock that saw the empty queue, so a message queued right after
        // starts a new chain and is not stranded.
        writing_ = false;
        return;
      }
    } else {
      next = std::move(queue_.front());
      queue_.pop_front();
      queuedBytes_ -= next->size();
    }
  }
  // Empty only when the queue has run out after CloseSend.
  if (!next) return DoClose();
  // A failed write is not an end in itself: the reader notices a broken connection.
  ws_.async_write(asio::buffer(*next),
                  [self = shared_from_this(), next](beast::error_code, std::size_t) { self->DoWrite(); });
}

void WsClient::DoClose() {
  ws_.async_close(websocket::close_reason{}, [self = shared_from_this()](beast::error_code) {
    OutLine("发送信息错误");
    self->CloseSocket();
  });
}

void WsClient::CloseSocket() {
  // Several paths can end here for one client, so errors from closing again are ignored.
  beast::error_code ec;
  // Wakes a reader in its pause, which then ends and leaves the hub.
  readPause_.cancel();
  beast::get_lowest_layer(ws_).socket().close(ec);
}

}  // namespace qiv::web
