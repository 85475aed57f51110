// ClientManager: the WebSocket hub. Keeps the display clients (several may
// share an id) and delivers messages to them by id; takes the clients'
// commands ("chat", "refresh", "CloseEXE", "closeElectron", "FileRate").
//
// Threads: the manager loop (Start/Stop) registers and unregisters clients
// and broadcasts; deliveries run on the caller's thread — the screen runs,
// which hold the state lock — and only hand the message to the client's
// bounded queue, so a push never waits for a client. A client whose queue is
// full (it stopped reading) is dropped. The clients' readers and writers run
// on the web service's I/O threads; the hub must outlive that service.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "localcache/LocalCache.h"
#include "screen/ScreenPusher.h"
#include "web/WsClient.h"

namespace qiv::web {

// The chat history is replayed whole on every chat, so it is kept far below
// what a client's queue takes; a replay goes to a recipient only while its
// queue stays within chatRoom, so chat never crowds out the screen messages.
struct HubLimits {
  ClientLimits client;
  size_t chatHistory = 100;           // newest chat messages kept for replay
  size_t chatHistoryBytes = 1u << 20;  // and their bytes
  QueueRoom chatRoom{128, 4u << 20};
  size_t fileData = 200;             // newest "FileRate" objects kept
  size_t fileDataBytes = 1u << 20;   // and the bytes they came in
  std::chrono::milliseconds closeExeDelay{2000};
};

class ClientManager : public screen::ScreenPusher {
 public:
  using ClientPtr = std::shared_ptr<WsClient>;

  explicit ClientManager(HubLimits limits = {});
  ~ClientManager() override;
  ClientManager(const ClientManager&) = delete;
  ClientManager& operator=(const ClientManager&) = delete;

  // The manager loop.
  void Start();
  void Stop();

  void SendMessageByClientId(const std::string& message, const std::string& uid);
  void ServerSendHTMLScreenDataChange(const localcache::AnyMap& resultmap, const std::string& usersid) override;
  void ServerSendElectronScreenClose();
  // A message for every client; one that cannot take it at once is dropped.
  void Broadcast(const std::string& message);

  // Told of a client coming "Online" or going "Offline" (id, state, "").
  std::function<void(const std::string&, const std::string&, const std::string&)> InvokeEventHandler;
  // Called on "CloseEXE" and "closeElectron".
  std::function<void()> InvokeEventHandlers;
  // Ends the station with the given status ("CloseEXE"); set before Start.
  // Without it the process ends at once.
  std::function<void(int status)> EndProcess;

  // --- for the connection layer (WsPage and the clients) ---
  // Adds the client; returns once the manager loop has taken it (false when the hub is stopped).
  bool Register(const ClientPtr& client);
  // Removes the client if it is registered; never waits.
  void Unregister(const ClientPtr& client);
  // A message the client sent; returns the bytes it made the hub queue for
  // clients (the sender pays for them). Throws when a command is malformed
  // (the reader then ends).
  size_t OnClientText(const ClientPtr& client, std::string_view text);
  // Forgets every client without any I/O (the web service has stopped its threads).
  void DropAll();

  const HubLimits& Limits() const { return limits_; }
  std::vector<std::string> ClientIds() const;
  // The manager loop runs: screen messages can be delivered.
  bool Running() const;
  size_t ChatHistorySize() const;
  size_t FileDataSize() const;
  size_t ChatHistoryBytes() const;
  size_t FileDataBytes() const;

 private:
  struct Event;

  void Loop();
  void Post(Event event);
  void AddClient(const ClientPtr& client);
  void RemoveClient(const ClientPtr& client);
  void BroadcastNow(const WsClient::Text& message);
  // Queues message for every client of uid; false when there is none.
  void Deliver(const WsClient::Text& message, const std::string& uid);
  // Queues message for one client; a client that cannot take it is dropped.
  bool Hand(const ClientPtr& client, const WsClient::Text& message);
  bool HasClient(const std::string& uid) const;
  size_t Chat(const ClientPtr& from, const localcache::AnyMap& in);
  // Adds message to the history; the history to replay, oldest first.
  std::vector<WsClient::Text> KeepChat(const WsClient::Text& message);
  size_t Refresh(const ClientPtr& from);
  void CloseExe(const ClientPtr& from);
  void CloseElectron(const ClientPtr& from);
  bool AllowedToEnd(const ClientPtr& from, std::string_view command) const;
  void AddFileData(localcache::AnyMap object, size_t bytes);

  const HubLimits limits_;

  mutable std::shared_mutex MuLock;  // guards Clients
  std::vector<ClientPtr> Clients;    // in the order they registered

  mutable std::mutex eventsMu_;
  std::condition_variable eventsCv_;
  std::deque<Event> events_;
  bool running_ = false;
  std::thread loop_;

  mutable std::mutex historyMu_;
  std::deque<WsClient::Text> messageList;  // chat history, oldest first
  size_t messageListBytes_ = 0;
  struct FileRate {
    localcache::AnyMap object;
    size_t bytes;  // of the message it came in
  };
  std::deque<FileRate> FileData;
  size_t fileDataBytes_ = 0;

  std::mutex closeMu_;
  std::condition_variable closeCv_;
  bool stopping_ = false;
  std::thread closer_;  // ends the station after "CloseEXE"
};

}  // namespace qiv::web
