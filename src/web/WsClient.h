// WsClient: one WebSocket connection of the hub, with its reader and its
// writer. Every operation on the connection runs on its strand (one of the
// web service's I/O threads at a time); Send, CloseSend and Abort may be
// called from any thread and never wait. Messages wait in a bounded queue
// until the writer takes them; a full queue is refused, never waited on.
// What the client sends costs it from a budget (more for what a message makes
// the hub send); a client that overspends is not read until it has waited
// off its debt, so a flood slows its sender and nobody else.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "web/ConnectionLimits.h"
#include "web/FloodBudget.h"

namespace qiv::web {

class ClientManager;

struct ClientLimits {
  size_t queueMessages = 512;       // messages waiting for the writer
  size_t queueBytes = 32u << 20;    // their bytes
  size_t readMessageMax = 1u << 20;  // one message from the client
  FloodRate reads;                   // messages read per second (and burst)
  size_t bytesPerRead = 16u << 10;   // a message costs one more read per this many bytes it carries or causes
};

// How full a queue may be after an optional delivery (a chat replay): the rest
// of the queue stays free for the screen.
struct QueueRoom {
  size_t messages = 0;
  size_t bytes = 0;
};

class WsClient : public std::enable_shared_from_this<WsClient> {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Text = std::shared_ptr<const std::string>;
  enum class Put { Queued, Closed, Full };

  // stream: an accepted connection whose upgrade request has been read; slot:
  // its place among the service's connections, held while the client lives.
  WsClient(boost::beast::tcp_stream stream, std::string id, ClientManager& hub, ConnectionSlot slot = {});

  const std::string& Id() const { return id_; }
  const std::string& Peer() const { return peer_; }  // "address:port"
  bool FromLoopback() const { return loopback_; }

  // Answers the upgrade request (101), then starts the reader and the writer;
  // done(accepted) runs on the strand once the handshake has ended.
  void Accept(Request request, std::function<void(bool accepted)> done);
  // Queues a message for the writer; Full when the queue has no room.
  Put Send(Text message);
  // Queues all of messages, or none (Full) when the queue would then hold more than room.
  Put SendWithin(const std::vector<Text>& messages, QueueRoom room);
  // Closes the queue: what waits is dropped, the writer sends a close frame and ends the connection.
  void CloseSend();
  // Ends the connection at once (a writer stuck on a peer that does not read).
  void Abort();

 private:
  using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

  void DoRead();
  void OnText(std::string text);
  // Reads on at once, or after the wait a flood has earned.
  void ReadAfter(std::chrono::milliseconds wait);
  Put QueueLocked(const std::vector<Text>& messages, QueueRoom room);  // needs mu_ held
  void EndReader();
  void ScheduleWrite();  // needs mu_ held
  void DoWrite();
  void DoClose();
  void CloseSocket();

  WebSocket ws_;
  const std::string id_;
  ClientManager& hub_;
  const ClientLimits limits_;
  ConnectionSlot slot_;
  FloodBudget readBudget_;  // the reader's (on the strand)
  boost::asio::steady_timer readPause_;
  std::string peer_;
  bool loopback_ = false;
  Request request_;  // kept until the handshake has answered it
  boost::beast::flat_buffer readBuffer_;

  std::mutex mu_;  // guards the writer's state below
  std::deque<Text> queue_;
  size_t queuedBytes_ = 0;
  bool started_ = false;  // the handshake succeeded
  bool writing_ = false;  // a write (or the writer's next step) is under way
  bool closed_ = false;   // CloseSend was called
};

}  // namespace qiv::web
