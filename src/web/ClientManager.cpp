/*
 * Runs a hub in which registrations, removals and broadcasts pass through one event queue to the
 * loop thread, while sends by id and client commands work on the caller's thread under MuLock.
 * Start opens the queue; Stop closes it, ends the loop, answers the registrations left over and
 * then ends the delayed exit thread. Client commands enter through OnClientText, which picks a
 * handler by ContentType. Messages are immutable shared strings, so one text can serve several
 * clients.
 */
#include "web/ClientManager.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <stdexcept>

#include "common/Guard.h"
#include "common/Log.h"
#include "common/Out.h"
#include "web/Message.h"

namespace qiv::web {

using localcache::AnyMap;
using Text = WsClient::Text;

// Only Broadcast fills message and only Register fills registered. Its caller blocks on that
// promise, so whoever takes the event must answer it exactly once.
struct ClientManager::Event {
  enum Kind { Register, Unregister, Broadcast } kind = Register;
  ClientPtr client;
  Text message;
  std::shared_ptr<std::promise<bool>> registered;
};

namespace {

Text MakeText(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// Null when the key is absent or its value is not a text; the pointer is good only as long as
// object is unchanged.
const std::string* TextMember(const AnyMap& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

ClientManager::ClientManager(HubLimits limits) : limits_(limits) {}

ClientManager::~ClientManager() { Stop(); }

void ClientManager::Start() {
  {
    std::lock_guard lock(eventsMu_);
    // Assigning a new thread over one still joinable would terminate the program, so a second
    // Start does nothing.
    if (running_) return;
    running_ = true;
  }
  {
    std::lock_guard lock(closeMu_);
    stopping_ = false;
  }
  loop_ = std::thread([this] { Loop(); });
}

void ClientManager::Stop() {
  {
    std::lock_guard lock(eventsMu_);
    running_ = false;
  }
  eventsCv_.notify_all();
  // The loop finishes the event at hand and leaves the rest queued. With running_ already false,
  // Post adds nothing more, so the swap below takes all that is left.
  if (loop_.joinable()) loop_.join();
  std::deque<Event> left;
  {
    std::lock_guard lock(eventsMu_);
    left.swap(events_);
  }
  // A thread may still be blocked in Register on one of these promises; false releases it.
  for (Event& e : left)
    if (e.registered) e.registered->set_value(false);
  {
    std::lock_guard lock(closeMu_);
    stopping_ = true;
  }
  closeCv_.notify_all();
  // Joined without holding closeMu_, which the closer must take again to wake up.
  if (closer_.joinable()) closer_.join();
}

void ClientManager::Loop() {
  for (;;) {
    Event e;
    {
      std::unique_lock lock(eventsMu_);
      eventsCv_.wait(lock, [&] { return !events_.empty() || !running_; });
      if (!running_) return;
      e = std::move(events_.front());
      events_.pop_front();
    }
    Guard("websocketserversStart", [&] {
      switch (e.kind) {
        case Event::Register:
          AddClient(e.client);
          // Answered before the handler runs, so Register does not wait for the handler.
          e.registered->set_value(true);
          // Cleared because the check after the Guard would otherwise set the promise a second
          // time, which throws.
          e.registered.reset();
          if (InvokeEventHandler) InvokeEventHandler(e.client->Id(), "Online", "");
          break;
        case Event::Unregister:
          RemoveClient(e.client);
          break;
        case Event::Broadcast:
          BroadcastNow(e.message);
          break;
      }
    });
    if (e.registered) e.registered->set_value(false);  // the registration failed on the way
  }
}

void ClientManager::Post(Event event) {
  {
    std::lock_guard lock(eventsMu_);
    // Tested under the lock that Stop clears it with: an event is either refused here or seen by
    // the loop or by Stop's clean-up, so no promise is forgotten.
    if (running_) {
      events_.push_back(std::move(event));
      eventsCv_.notify_one();
      return;
    }
  }
  if (event.registered) event.registered->set_value(false);
}

bool ClientManager::Register(const ClientPtr& client) {
  auto registered = std::make_shared<std::promise<bool>>();
  std::future<bool> done = registered->get_future();
  Post(Event{Event::Register, client, nullptr, std::move(registered)});
  // Waits for the loop's answer, so a call from the loop thread itself, for instance out of
  // InvokeEventHandler, would never return.
  return done.get();
}

void ClientManager::Unregister(const ClientPtr& client) { Post(Event{Event::Unregister, client, nullptr, nullptr}); }

void ClientManager::Broadcast(const std::string& message) {
  Post(Event{Event::Broadcast, nullptr, MakeText(message), nullptr});
}

void ClientManager::AddClient(const ClientPtr& client) {
  std::unique_lock lock(MuLock);
  Clients.push_back(client);
}

void ClientManager::RemoveClient(const ClientPtr& client) {
  {
    std::shared_lock lock(MuLock);
    // Removal can be requested more than once, as when Hand meets the same full queue again; later
    // requests end here without another "Offline".
    if (std::find(Clients.begin(), Clients.end(), client) == Clients.end()) return;
  }
  // Called without MuLock, so the handler can use the hub's own methods without a deadlock; the
  // client is still listed at this point.
  if (InvokeEventHandler) InvokeEventHandler(client->Id(), "Offline", "");
  client->CloseSend();
  std::unique_lock lock(MuLock);
  std::erase(Clients, client);
}

void ClientManager::BroadcastNow(const Text& message) {
  // Exclusive, because the same pass sends to the clients and erases those that refuse.
  std::unique_lock lock(MuLock);
  std::erase_if(Clients, [&](const ClientPtr& c) {
    if (c->Send(message) == WsClient::Put::Queued) return false;
    c->CloseSend();
    return true;
  });
}

void ClientManager::DropAll() {
  std::unique_lock lock(MuLock);
  Clients.clear();
}

bool ClientManager::Hand(const ClientPtr& client, const Text& message) {
  switch (client->Send(message)) {
    case WsClient::Put::Queued:
      return true;
    case WsClient::Put::Closed: {
      const std::string error = "client " + client->Id() + " is being removed: message dropped";
      Println("manager.MuLock:", error);
      QLOG_ERROR("SendMessageByClientId:", error);
      return false;
    }
    case WsClient::Put::Full:
      QLOG_ERROR("websocket client ", client->Id(), " (", client->Peer(),
                 ") does not read its messages: connection dropped");
      client->CloseSend();
      client->Abort();
      // Deliver and Refresh call this with MuLock held shared, so the client cannot be erased
      // here. Unregister only posts an event, and the loop erases once the lock is free.
      Unregister(client);
      return false;
  }
  return false;
}

void ClientManager::Deliver(const Text& message, const std::string& uid) {
  std::shared_lock lock(MuLock);
  for (const ClientPtr& c : Clients)
    if (c->Id() == uid) Hand(c, message);
}

bool ClientManager::HasClient(const std::string& uid) const {
  std::shared_lock lock(MuLock);
  return std::any_of(Clients.begin(), Clients.end(), [&](const ClientPtr& c) { return c->Id() == uid; });
}

void ClientManager::SendMessageByClientId(const std::string& message, const std::string& uid) {
  Guard("SendMessageByClientId", [&] {
    // The lock is released between the two calls; a client that goes in between is simply not
    // found by Deliver.
    if (HasClient(uid)) Deliver(MakeText(message), uid);
  });
}

void ClientManager::ServerSendHTMLScreenDataChange(const AnyMap& resultmap, const std::string& usersid) {
  Guard("ServerSendHTMLScreenDataChange", [&] {
    // The content is written only when someone will receive it: it can be large.
    if (!HasClient(usersid)) return;
    const Message m{.ContentType = "Screen", .Sender = "Server", .Recipient = "Html", .Content = &resultmap,
                    .ContentTime = MessageTimeNow()};
    Deliver(MakeText(m.Json()), usersid);
  });
}

void ClientManager::ServerSendElectronScreenClose() {
  Guard("ServerSendElectronScreenClose", [&] {
    const Message m{.ContentType = "ScreenClose", .Sender = "Server", .Recipient = "Electron",
                    .ContentTime = MessageTimeNow()};
    Deliver(MakeText(m.Json()), "electron");
  });
}

size_t ClientManager::OnClientText(const ClientPtr& client, std::string_view text) {
  // With these arguments a parse error gives a discarded value instead of an exception. That, like
  // an array or a number, becomes an empty object, which has no ContentType and is ignored with 0.
  AnyMap in = AnyMap::parse(text, nullptr, false);
  if (!in.is_object()) in = AnyMap::object();
  const std::string* type = TextMember(in, "ContentType");
  if (!type) return 0;
  if (*type == "chat") return Chat(client, in);
  if (*type == "refresh") return Refresh(client);
  if (*type == "CloseEXE") {
    CloseExe(client);
  } else if (*type == "closeElectron") {
    CloseElectron(client);
  } else if (*type == "FileRate") {
    // type points into in, so it must not be read after this move.
    AddFileData(std::move(in), text.size());
  }
  return 0;
}

size_t ClientManager::Chat(const ClientPtr& from, const AnyMap& in) {
  const std::string* recipient = TextMember(in, "Recipient");
  const std::string* content = TextMember(in, "Content");
  if (!recipient || !content) throw std::runtime_error("chat: \"Recipient\" and \"Content\" must be texts");
  const AnyMap payload = *content;
  const Message m{.ContentType = "chat", .Sender = from->Id(), .Recipient = *recipient, .Content = &payload,
                  .ContentTime = MessageTimeNow()};
  const Text message = MakeText(m.Json());
  size_t queued = 0;
  std::shared_lock lock(MuLock);
  for (const ClientPtr& c : Clients) {
    if (c->Id() != *recipient) continue;
    // Each client with the recipient's id adds the message to the history once more; without a
    // match it is not kept. With two older texts, all texts 200 bytes and two matching clients,
    // the first gets 3 texts and the second 4, so 1400 is returned.
    const std::vector<Text> history = KeepChat(message);
    size_t bytes = 0;
    for (const Text& t : history) bytes += t->size();
    switch (c->SendWithin(history, limits_.chatRoom)) {
      case WsClient::Put::Queued:
        queued += bytes;
        break;
      // Full is measured against chatRoom here, so unlike in Hand the client stays connected. The
      // message remains in the history for a later replay until it is trimmed.
      case WsClient::Put::Full:
        QLOG_WARN("chat from ", from->Id(), " (", from->Peer(), ") not replayed to ", c->Id(),
                  ": it has not read the earlier messages yet");
        break;
      case WsClient::Put::Closed:
        break;
    }
  }
  return queued;
}

std::vector<Text> ClientManager::KeepChat(const Text& message) {
  // Chat already holds MuLock here, so the order is MuLock, then historyMu_; taking them the other
  // way round elsewhere could deadlock.
  std::lock_guard historyLock(historyMu_);
  messageList.push_back(message);
  messageListBytes_ += message->size();
  // The last condition spares a lone message that exceeds the byte limit. With a limit of 1000,
  // texts of 600 and 700 bytes make 1300; the older goes and 700 remain.
  while (messageList.size() > limits_.chatHistory ||
         (messageListBytes_ > limits_.chatHistoryBytes && messageList.size() > 1)) {
    messageListBytes_ -= messageList.front()->size();
    messageList.pop_front();
  }
  return {messageList.begin(), messageList.end()};
}

size_t ClientManager::Refresh(const ClientPtr& from) {
  std::shared_lock lock(MuLock);
  AnyMap ids = AnyMap::array();
  for (const ClientPtr& c : Clients) ids.push_back(c->Id());
  const Message m{.ContentType = "refresh", .Sender = from->Id(), .Recipient = {}, .Content = &ids, .ContentTime = MessageTimeNow()};
  const Text reply = MakeText(m.Json());
  // Sent to the asking client itself, not by id, so others sharing its id get no reply.
  return Hand(from, reply) ? reply->size() : 0;
}

bool ClientManager::AllowedToEnd(const ClientPtr& from, std::string_view command) const {
  if (from->FromLoopback()) return true;
  QLOG_INFO(command, " from ", from->Peer(), " ignored: only a client on this machine may send it");
  return false;
}

void ClientManager::CloseExe(const ClientPtr& from) {
  if (!AllowedToEnd(from, "CloseEXE")) return;
  if (InvokeEventHandlers) InvokeEventHandlers();
  std::lock_guard lock(closeMu_);
  // closer_ stays joinable until Stop joins it, so repeated commands do not start a second
  // countdown; after Stop none starts at all.
  if (closer_.joinable() || stopping_) return;
  closer_ = std::thread([this] {
    {
      std::unique_lock wait(closeMu_);
      // The predicate keeps a spurious wake-up from cutting the delay short. True means that Stop
      // came first, and the process is not ended from here.
      if (closeCv_.wait_for(wait, limits_.closeExeDelay, [&] { return stopping_; })) return;
    }
    if (EndProcess) {
      EndProcess(0);
    } else {
      // Skips destructors and exit handlers, which could otherwise try to join this very thread.
      std::_Exit(0);
    }
  });
}

void ClientManager::CloseElectron(const ClientPtr& from) {
  if (!AllowedToEnd(from, "closeElectron")) return;
  ServerSendElectronScreenClose();
  if (InvokeEventHandlers) InvokeEventHandlers();
}

void ClientManager::AddFileData(AnyMap object, size_t bytes) {
  std::lock_guard lock(historyMu_);
  FileData.push_back({std::move(object), bytes});
  fileDataBytes_ += bytes;
  // Unlike the chat history, a single object over the byte limit is dropped as well, leaving the
  // list empty.
  while (FileData.size() > limits_.fileData || (fileDataBytes_ > limits_.fileDataBytes && !FileData.empty())) {
    fileDataBytes_ -= FileData.front().bytes;
    FileData.pop_front();
  }
}

bool ClientManager::Running() const {
  std::lock_guard lock(eventsMu_);
  return running_;
}

// A snapshot in registration order; an id shared by several clients appears once for each.
std::vector<std::string> ClientManager::ClientIds() const {
  std::shared_lock lock(MuLock);
  std::vector<std::string> ids;
  for (const ClientPtr& c : Clients) ids.push_back(c->Id());
  return ids;
}

size_t ClientManager::ChatHistorySize() const {
  std::lock_guard lock(historyMu_);
  return messageList.size();
}

size_t ClientManager::FileDataSize() const {
  std::lock_guard lock(historyMu_);
  return FileData.size();
}

size_t ClientManager::ChatHistoryBytes() const {
  std::lock_guard lock(historyMu_);
  return messageListBytes_;
}

size_t ClientManager::FileDataBytes() const {
  std::lock_guard lock(historyMu_);
  return fileDataBytes_;
}

}  // namespace qiv::web
