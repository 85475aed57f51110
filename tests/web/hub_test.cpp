// The WebSocket hub behind a real web service on loopback, with real
// WebSocket clients: delivery by id, the clients' commands, bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "WebClients.h"
#include "common/Log.h"
#include "web/ClientManager.h"
#include "web/WebService.h"

namespace qiv::test {
namespace {

using namespace std::chrono_literals;
using localcache::AnyMap;

// Port 0 lets the system choose a free port, so tests can run side by side. Connect() asks the
// service for the real one through Port().
web::WebServiceOptions LoopbackService() {
  web::WebServiceOptions o;
  o.address = "127.0.0.1";
  o.port = 0;
  return o;
}

// Bounds small enough to be passed with a few messages, and different from each other so that a
// mix-up of the two would show.
web::HubLimits SmallHistory() {
  web::HubLimits limits;
  limits.chatHistory = 5;
  limits.fileData = 3;
  return limits;
}

WsClientOptions WithOrigin(const std::string& origin) {
  WsClientOptions o;
  o.origin = origin;
  return o;
}

WsClientOptions WithReceiveBuffer(int bytes) {
  WsClientOptions o;
  o.receiveBuffer = bytes;
  return o;
}

// Runs a hub and a web service in front of it for each test. The hub's callbacks are set before
// Start(), and the hub starts before the service that hands it clients; TearDown goes the other
// way round. web_ is declared after hub_ and so is destroyed before it.
class HubTest : public ::testing::Test {
 protected:
  explicit HubTest(web::HubLimits limits = {}) : hub_(limits) {}

  void SetUp() override {
    // Replaces the ending of the process with a note of the status, so that a test can ask the
    // station to end and live on to check it.
    hub_.EndProcess = [this](int status) { endStatus_ = status; };
    hub_.InvokeEventHandlers = [this] { ++handlersCalled_; };
    hub_.Start();
    web_ = std::make_unique<web::WebService>(LoopbackService(), hub_, [](const AnyMap&) { return AnyMap::object(); });
    web_->Start();
  }

  void TearDown() override {
    web_->Stop();
    hub_.Stop();
  }

  std::unique_ptr<WsTestClient> Connect(const std::string& userid, WsClientOptions options = {}) {
    return std::make_unique<WsTestClient>(web_->Port(), "roomid=1&userid=" + userid, options);
  }

  // The hub notices a closed connection in its own time, so the count is polled every 10 ms for up
  // to 5 s instead of being checked once.
  bool WaitForClients(size_t n) {
    return WaitUntil([&] { return hub_.ClientIds().size() == n; }, 5s, 10ms);
  }

  // Nothing read gives an empty AnyMap, and parsing is told not to throw on text that is not JSON.
  static AnyMap Parse(const std::optional<std::string>& text) {
    return text ? AnyMap::parse(*text, nullptr, false) : AnyMap();
  }

  static AnyMap Screen(int n) { return AnyMap{{"ScreenContent", {{"Id", "form-1"}}}, {"ScreenData", {{"f1", n}}}}; }

  web::ClientManager hub_;
  std::unique_ptr<web::WebService> web_;
  // -100 means that EndProcess has not been called. Zero would not do as the start value, since it
  // is the status a normal end reports.
  std::atomic<int> endStatus_{-100};
  std::atomic<int> handlersCalled_{0};
};

TEST_F(HubTest, ScreenPushReachesEveryClientOfTheIdAsAScreenMessage) {
  // Two clients share the id A and each must get its own copy. B comes from a foreign origin and
  // must still be served.
  auto a1 = Connect("A"), a2 = Connect("A"), b = Connect("B", WithOrigin("http://elsewhere.example"));
  hub_.ServerSendHTMLScreenDataChange(Screen(7), "A");
  for (auto* c : {a1.get(), a2.get()}) {
    const std::optional<std::string> text = c->Read();
    ASSERT_TRUE(text);
    // Members in their order, with the local time of sending.
    EXPECT_TRUE(std::regex_match(
        *text, std::regex(R"(\{"contenttype":"Screen","sender":"Server","recipient":"Html","datarecord":)"
                          R"(\{"ScreenContent":\{"Id":"form-1"\},"ScreenData":\{"f1":7\}\},)"
                          R"("contenttime":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"\})")))
        << *text;
  }
  EXPECT_FALSE(b->Read(300ms)) << "a push to A reached B";
  // Sent as it is, without the screen envelope. Being the next thing B reads, it also shows that
  // no late push to A was queued before it.
  hub_.SendMessageByClientId("plain", "B");
  EXPECT_EQ(b->Read(), "plain");
  hub_.ServerSendHTMLScreenDataChange(Screen(1), "nobody");  // no client: nothing happens
}

TEST_F(HubTest, ClientIsRegisteredBeforeTheHandshakeIsAnswered) {
  std::vector<std::string> events;
  std::mutex mu;
  // The fixture has already started both, so they are stopped, service first, to set the handler
  // before the hub runs again. The new service gets a new port, which Connect() picks up.
  web_->Stop();
  hub_.Stop();
  hub_.InvokeEventHandler = [&](const std::string& id, const std::string& state, const std::string& extra) {
    // The handler may be called from a thread other than the test's, so both sides take the lock
    // before touching events.
    std::lock_guard lock(mu);
    events.push_back(id + " " + state + " [" + extra + "]");
  };
  hub_.Start();
  web_ = std::make_unique<web::WebService>(LoopbackService(), hub_, [](const AnyMap&) { return AnyMap::object(); });
  web_->Start();
  for (int i = 0; i < 20; ++i) {
    auto c = Connect("door1");
    // No wait: the push made right after the handshake must reach the page.
    hub_.ServerSendHTMLScreenDataChange(Screen(i), "door1");
    // Had the hub registered the client only after answering the handshake, the push could have
    // found nobody and this read would time out. Comparing f1 with the round number shows that the
    // message is this round's push.
    const AnyMap m = Parse(c->Read());
    ASSERT_EQ(m.value("contenttype", ""), "Screen") << "round " << i;
    EXPECT_EQ(m["datarecord"]["ScreenData"]["f1"], i);
  }
  ASSERT_TRUE(WaitForClients(0));
  std::lock_guard lock(mu);
  EXPECT_EQ(std::count(events.begin(), events.end(), "door1 Online []"), 20);
  EXPECT_EQ(std::count(events.begin(), events.end(), "door1 Offline []"), 20);
  // Each client is destroyed at the end of its round, which gives 20 of each event, and the first
  // must be an Online.
  EXPECT_EQ(events.front(), "door1 Online []");
}

TEST_F(HubTest, RefreshListsEveryClientToTheAskerOnly) {
  auto a = Connect("A"), b = Connect("B"), c = Connect("C");
  b->Send(R"({"ContentType":"refresh"})");
  const AnyMap m = Parse(b->Read());
  EXPECT_EQ(m.value("contenttype", ""), "refresh");
  EXPECT_EQ(m.value("sender", ""), "B");
  EXPECT_FALSE(m.contains("recipient"));
  ASSERT_TRUE(m["datarecord"].is_array());
  std::vector<std::string> ids = m["datarecord"].get<std::vector<std::string>>();
  // The order in which the hub lists its clients is not part of the check, so the ids are sorted
  // before comparing.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(a->Read(200ms));
  EXPECT_FALSE(c->Read(200ms));
}

TEST_F(HubTest, ChatReplaysTheHistoryOldestFirst) {
  auto sender = Connect("S"), recipient = Connect("R");
  sender->Send(R"({"ContentType":"chat","Recipient":"R","Content":"first"})");
  AnyMap m = Parse(recipient->Read());
  EXPECT_EQ(m.value("contenttype", ""), "chat");
  EXPECT_EQ(m.value("sender", ""), "S");
  EXPECT_EQ(m.value("recipient", ""), "R");
  EXPECT_EQ(m.value("datarecord", ""), "first");
  sender->Send(R"({"ContentType":"chat","Recipient":"R","Content":"second"})");
  // Each chat sends the recipient the history again, ending with the new message: after "first"
  // alone, the second chat brings "first" and then "second".
  EXPECT_EQ(Parse(recipient->Read()).value("datarecord", ""), "first");
  EXPECT_EQ(Parse(recipient->Read()).value("datarecord", ""), "second");
  sender->Send(R"({"ContentType":"chat","Recipient":"nobody","Content":"lost"})");  // no recipient: not kept
  EXPECT_EQ(hub_.ChatHistorySize(), 2u);
}

TEST_F(HubTest, UnreadableMessagesAreIgnoredButAMalformedChatEndsThatClient) {
  auto c = Connect("A"), other = Connect("B");
  for (const char* text : {"not json", "[1,2]", "{}", R"({"ContentType":5})", R"({"ContentType":"unknown"})"})
    c->Send(text);
  // Messages of one connection are handled in order, so an answer to this one shows that the five
  // before it were passed over without closing.
  c->Send(R"({"ContentType":"refresh"})");
  EXPECT_EQ(Parse(c->Read()).value("contenttype", ""), "refresh") << "the connection did not stay open";

  // Started before the bad message goes out, so that the log line written when the client is
  // dropped is caught.
  Log::Capture capture;
  c->Send(R"({"ContentType":"chat","Content":"no recipient"})");
  EXPECT_TRUE(c->WaitClosed());
  ASSERT_TRUE(WaitForClients(1));
  EXPECT_EQ(hub_.ClientIds(), std::vector<std::string>{"B"});
  EXPECT_NE(capture.Text().find("websocketserversRead:"), std::string::npos) << capture.Text();
  other->Send(R"({"ContentType":"refresh"})");
  EXPECT_TRUE(other->Read()) << "the other client was affected";
}

// 2u << 20 is 2,097,152 characters, more than the hub takes in one message. The second client
// proves that the hub itself goes on serving.
TEST_F(HubTest, OversizedClientMessageEndsOnlyThatConnection) {
  auto c = Connect("A"), other = Connect("B");
  // The hub may end the connection before the whole message is out: either ending of the write is right.
  c->SendUnlessCut(std::string(2u << 20, 'x'));
  EXPECT_TRUE(c->WaitClosed());
  ASSERT_TRUE(WaitForClients(1));
  hub_.SendMessageByClientId("still here", "B");
  EXPECT_EQ(other->Read(), "still here");
}

TEST_F(HubTest, LoopbackClientMayCloseTheScreenAndEndTheStation) {
  auto electron = Connect("electron"), control = Connect("control");
  control->Send(R"({"ContentType":"closeElectron"})");
  const AnyMap m = Parse(electron->Read());
  EXPECT_EQ(m.value("contenttype", ""), "ScreenClose");
  EXPECT_EQ(m.value("sender", ""), "Server");
  EXPECT_EQ(m.value("recipient", ""), "Electron");
  EXPECT_FALSE(m.contains("datarecord"));
  EXPECT_TRUE(WaitUntil([&] { return handlersCalled_ == 1; }, 5s, 10ms));

  // Taken before the command is sent, so the measured time cannot come out shorter than the hub's
  // real delay. The end must come no sooner than 1.9 s after the command.
  const auto sent = std::chrono::steady_clock::now();
  control->Send(R"({"ContentType":"CloseEXE"})");
  ASSERT_TRUE(WaitUntil([&] { return endStatus_ != -100; }, 10s, 10ms));
  EXPECT_EQ(endStatus_, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 1900ms);
  // One call came from closeElectron and the second from CloseEXE, and it must have been made by
  // the time the process is ended.
  EXPECT_EQ(handlersCalled_, 2);
}

TEST_F(HubTest, PushesWhileClientsComeAndGoReturnNormally) {
  std::atomic<bool> stop{false};
  std::atomic<int> pushes{0};
  // Pushes from a second thread while clients join and leave in the main one, to exercise the
  // hub's client list from both sides. The checks in the loop are EXPECTs: returning early would
  // destroy a thread not yet joined, which ends the program.
  std::thread pusher([&] {
    for (int i = 0; !stop; ++i) {
      hub_.ServerSendHTMLScreenDataChange(Screen(i), "door1");
      ++pushes;
      std::this_thread::sleep_for(1ms);  // a pace the clients keep up with
    }
  });
  for (int i = 0; i < 30; ++i) {
    auto c = Connect("door1");
    EXPECT_TRUE(c->Read()) << "round " << i;
    // A chat without a recipient makes the hub end the connection. Even rounds thus mix an ending
    // by the server with the client's own, while odd rounds only have the client leave.
    if (i % 2 == 0) c->Send(R"({"ContentType":"chat"})");  // the server ends this one
  }
  stop = true;
  pusher.join();
  EXPECT_TRUE(WaitForClients(0));
  EXPECT_GT(pushes, 0);
}

class BoundedHubTest : public HubTest {
 protected:
  // hub_ gets its limits when it is constructed, before SetUp runs, so they have to pass through
  // the constructor.
  BoundedHubTest() : HubTest(SmallHistory()) {}
};

TEST_F(BoundedHubTest, ChatHistoryAndFileDataKeepTheNewest) {
  auto sender = Connect("S"), recipient = Connect("R");
  for (int i = 0; i < 8; ++i) {
    sender->Send(R"({"ContentType":"FileRate","n":)" + std::to_string(i) + "}");
    sender->Send(R"({"ContentType":"chat","Recipient":"R","Content":")" + std::to_string(i) + "\"}");
  }
  // With a history of 5, the eight chats replay 1+2+3+4+5+5+5+5 = 30 messages to the recipient.
  // They are read off here so that the replay below holds only what the last chat causes.
  recipient->Drain();
  EXPECT_EQ(hub_.FileDataSize(), 3u);
  EXPECT_EQ(hub_.ChatHistorySize(), 5u);
  sender->Send(R"({"ContentType":"chat","Recipient":"R","Content":"last"})");
  std::vector<std::string> replay;
  while (auto text = recipient->Read(500ms)) replay.push_back(Parse(text).value("datarecord", ""));
  // After eight chats the history holds 3 to 7. "last" pushes out the 3, and the other four are
  // replayed before it.
  EXPECT_EQ(replay, (std::vector<std::string>{"4", "5", "6", "7", "last"}));
}

TEST_F(HubTest, ClientThatStopsReadingNeverHoldsThePusher) {
  // A small receive window: the connection backs up after a few messages.
  auto stuck = Connect("door1", WithReceiveBuffer(4096));
  auto reader = Connect("door1");
  AnyMap screen = Screen(0);
  // 64 KiB a push makes about 62 MiB over the 1000 rounds, far more than the stuck connection can
  // take in with its 4096-byte receive buffer.
  screen["ScreenData"]["wall"] = std::string(64 * 1024, 'w');
  Log::Capture capture;
  std::chrono::nanoseconds longest{0};
  int received = 0;
  for (int i = 0; i < 1000; ++i) {
    const auto start = std::chrono::steady_clock::now();
    hub_.ServerSendHTMLScreenDataChange(screen, "door1");
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
    // Reading after every push keeps this client level with the pusher, so a message missing here
    // cannot be blamed on a slow reader.
    if (reader->Read(1s)) ++received;
  }
  // The longest single push counts, not the average: one call that waited for the stuck client
  // would be hidden among 1000 quick ones.
  EXPECT_LT(longest, 100ms * test::kSlowdown);
  EXPECT_EQ(received, 1000) << "the reading client lost messages";
  EXPECT_TRUE(WaitForClients(1));
  EXPECT_NE(capture.Text().find("websocket client door1"), std::string::npos) << capture.Text();
  EXPECT_TRUE(stuck->WaitClosed(10s)) << "the stuck client was not dropped";
}

}  // namespace
}  // namespace qiv::test
