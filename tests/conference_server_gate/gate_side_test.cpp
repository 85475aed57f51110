// The conference server's gate side over loopback, with the station's own gate
// link controller as the gate: check-ins, the session state answer, counts,
// operator commands, the admin routes, bad input and a gate that stops reading.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sstream>

#include "ApiHandler.h"
#include "DataSet.h"
#include "GateLinkTestPeers.h"
#include "GateSide.h"
#include "HttpServer.h"
#include "OperatorCommands.h"
#include "common/Http.h"
#include "dal/AgendaPersonElement.h"
#include "net/tcpmsg/Codec.h"

namespace qiv::confserver {
namespace {

using namespace std::chrono_literals;
using gatelink::Bytes;
using gatelink::test::CheckedFrame;
using gatelink::test::Eventually;
using model::Json;

// Loaded on first use and shared by the tests. It is const, so a test that needs other attendees
// changes a copy.
const DataSet& Demo() {
  static const DataSet demo = LoadDataSet(test::SourceDir() / "demo" / "conference");
  return demo;
}

// Counts attendees whose vote power is exactly 1; the expected count texts are built on this
// number, not on the size of the roster.
int64_t Voters() {
  int64_t n = 0;
  for (const auto& p : Demo().attendees) n += p.AP_VotePower == 1;
  return n;
}

// Builds the text of a count frame: voters, arrived, still missing. With 10 voters and 2 arrived
// it reads 10|2|8.
std::string Counts(int64_t arrived) {
  return std::to_string(Voters()) + "|" + std::to_string(arrived) + "|" + std::to_string(Voters() - arrived);
}

// A command as a gate saw it.
struct Seen {
  int cmd;
  int64_t cnst;
  std::string data;
  // Comparing all three fields lets a test check a whole sequence of commands as one vector, so
  // extra, missing or swapped commands fail too.
  friend bool operator==(const Seen&, const Seen&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << s.cmd << "/" << s.cnst << "/\"" << s.data << "\"";
  }
};

// A station's gate link, connected to the gate server as its conference server.
struct Station {
  // The address file must exist before the controller is built on its folder, and the handler is
  // set before the link starts so that no early command is missed.
  explicit Station(int gatePort) {
    gatelink::test::WriteServerAddresses(dir, "127.0.0.1", "");
    gatelink::GateLinkPorts ports;
    ports.MessagePort = static_cast<uint16_t>(gatePort);
    // Each station gets a client port of its own, so two of them can run on one machine.
    ports.ClientPort = static_cast<uint16_t>(test::FreeUdpPort());
    link = std::make_unique<gatelink::QivNetworkComController>(dir.path(), "127.0.0.1", ports,
                                                               gatelink::test::FastTimings());
    link->SetInvokeDeviceEventHandler(events.Handler());
    link->InitQivNetControl();
  }
  // Every command received, in order; all must come from the conference server.
  std::vector<Seen> Received() {
    std::vector<Seen> out;
    for (const auto& e : events.Events()) {
      EXPECT_EQ(e.source, device::kSourceServerGate);
      EXPECT_EQ(e.type, device::kTypeServerPacket);
      out.push_back({e.arg.CMD, e.arg.Value_ExtraInt, e.arg.Value_ExtraStr});
    }
    return out;
  }
  // Events are not cleared between waits, so n is the running total since the station started, not
  // the number of new commands.
  bool WaitFor(size_t n) {
    return Eventually([&] { return events.Events().size() >= n; });
  }

  test::TempDir dir;
  // Declared before the link and so destroyed after it: the link's handler comes from this
  // recorder and must not outlive it.
  gatelink::test::EventRecorder events;
  std::unique_ptr<gatelink::QivNetworkComController> link;
};

int64_t CheckState(ConferenceState& state, const std::string& apId) {
  // Reads the state through the API handler, as an HTTP client would see it. An unknown id fails
  // the test and returns -1, so a missing attendee cannot pass for one who is not checked in,
  // which is 0.
  const auto answer =
      HandleApiRequest(state, "POST", "/vhwcapi/v1/web/api/service/congresscontrol/getpersonforcheckdoor", "{}");
  const Json j = Json::parse(answer.body);
  for (const auto& element : j.at("datarecord").at("agendaperson")) {
    const auto person = dal::ReadAgendaPerson(element);
    if (person.AP_ID == apId) return person.AP_CheckState;
  }
  ADD_FAILURE() << "no attendee " << apId;
  return -1;
}

class GateSideTest : public ::testing::Test {
 protected:
  static GateServerLimits Limits() {
    GateServerLimits l;
    l.closeDrainLimit = 300ms;
    return l;
  }
  // A station whose connection the server has taken.
  std::unique_ptr<Station> Connect() {
    // Waiting until the server lists one more gate matters because a push sent before that would
    // miss the station. The count is reliable only while no other gate joins or leaves.
    const size_t before = server.Gates().size();
    auto s = std::make_unique<Station>(server.Port());
    EXPECT_TRUE(Eventually([&] { return server.Gates().size() == before + 1; }));
    return s;
  }

  // The server works on this state, so the state is declared first and destroyed last.
  ConferenceState state{Demo()};
  // Port 0 lets the system choose, and the stations ask Port() for the result.
  GateServer server{state, "127.0.0.1", 0, Limits()};
};

TEST_F(GateSideTest, CheckInAtOneGateMovesTheStateAndPushesCountsToEveryGate) {
  auto a = Connect();
  auto b = Connect();
  a->link->SendToServerPersonCheckIn("ap0001");
  // The second gate has sent nothing, so its first frame can only be the push. The state is read
  // right after it, which relies on the server changing the state before it pushes.
  ASSERT_TRUE(b->WaitFor(1));
  EXPECT_EQ(CheckState(state, "ap0001"), 1);
  ASSERT_TRUE(a->WaitFor(1));

  a->link->SendToServerPersonCheckIn("nobody");  // unknown: nothing changes, nothing is pushed
  a->link->SendToServerPersonCheckOut("ap0001");
  ASSERT_TRUE(b->WaitFor(2));
  EXPECT_EQ(CheckState(state, "ap0001"), 0);
  // Counts rise to 1 and fall back to 0. A push for the unknown id would have added an entry
  // between these two.
  const std::vector<Seen> pushes = {{50, 0, Counts(1)}, {50, 0, Counts(0)}};
  EXPECT_EQ(b->Received(), pushes);
  ASSERT_TRUE(a->WaitFor(2));
  EXPECT_EQ(a->Received(), pushes);
}

// A gate that goes on reporting while the server stops loses nothing: what
// the server's TCP took before the stop is handled, the rest is sent again to
// the server started next on the same port.
TEST_F(GateSideTest, CheckInsSentWhileTheServerStopsReachItOrItsNextStart) {
  auto gate = Connect();
  std::vector<std::string> ids;
  for (const auto& p : Demo().attendees) ids.push_back(p.AP_ID);
  std::thread reads([&] {
    for (const std::string& id : ids) {
      gate->link->SendToServerPersonCheckIn(id);
      std::this_thread::sleep_for(500us);
    }
  });
  std::this_thread::sleep_for(40ms);
  server.StopAccepting();
  server.Drain(2s);
  server.Stop();
  GateServer next{state, "127.0.0.1", server.Port(), Limits()};
  reads.join();
  const auto handled = [&] {
    for (const std::string& id : ids)
      if (CheckState(state, id) != 1) return false;
    return true;
  };
  EXPECT_TRUE(Eventually(handled, 10s));
  for (const std::string& id : ids)
    if (CheckState(state, id) != 1) ADD_FAILURE() << id << " never reached the conference server";
}

TEST_F(GateSideTest, CongressStatusGetsCheckInStartThenTheCheckedInList) {
  auto a = Connect();
  a->link->SendToServerGetCongressStatus();
  // Waiting for both answers fixes the order; otherwise the count push caused by the HTTP request
  // could land between them.
  ASSERT_TRUE(a->WaitFor(2));

  // A manual check-in over HTTP is pushed to the gates as well.
  const auto batch = HandleApiRequest(state, "POST", "/vhwcapi/v1/web/api/service/congresscontrol/checkinBatch",
                                      R"({"updatebatchobj":[{"perid":"ap0003"},{"perid":"ap0001"}]})");
  ASSERT_EQ(batch.status, 200u) << batch.body;
  ASSERT_TRUE(a->WaitFor(3));
  a->link->SendToServerGetCongressStatus();
  ASSERT_TRUE(a->WaitFor(5));
  // A status question is answered by 48 and then 52. The batch of two people gives a single 50
  // with the final count, not one for each person. In the list a bar stands before each id, and
  // ap0001 leads although the batch named ap0003 first.
  const std::vector<Seen> expected = {
      {48, 0, ""}, {52, 0, ""}, {50, 0, Counts(2)}, {48, 0, ""}, {52, 0, "|ap0001|ap0003"}};  // roster order
  EXPECT_EQ(a->Received(), expected);
}

TEST(GateSideText, AttendeeIdsComeInGbkAndAreAnsweredAsStored) {
  // The fixture serves the demo data as it is, so this test builds its own state with a Chinese
  // id. The check-in succeeds only if the id that arrives matches the stored one, and the list
  // must bring the same text back.
  DataSet data = Demo();
  const std::string id = "代表-张三";
  data.attendees.at(0).AP_ID = id;
  ConferenceState state{data};
  GateServer server{state, "127.0.0.1", 0};
  Station station(server.Port());
  ASSERT_TRUE(Eventually([&] { return server.Gates().size() == 1; }));
  station.link->SendToServerPersonCheckIn(id);
  ASSERT_TRUE(station.WaitFor(1));  // the new counts
  EXPECT_EQ(CheckState(state, id), 1);
  station.link->SendToServerGetCongressStatus();
  ASSERT_TRUE(station.WaitFor(3));
  // Index 2 is the list: the count push came first, then the 48 that opens the status answer.
  EXPECT_EQ(station.Received().at(2), (Seen{52, 0, "|" + id}));
}

TEST_F(GateSideTest, OperatorCommandsReachAllGatesOrOne) {
  auto a = Connect();
  // Read while a is the only gate, so the address is certainly its own.
  const std::string addressA = server.Gates().at(0).address;
  auto b = Connect();
  struct Case {
    std::string line;
    Seen seen;
    // The number of gates reached also tells which ones: 1 means a alone and 2 means both. The
    // expected sequences below are built from it.
    size_t gates;
  };
  // start and stop share command 113 and differ in the extra number, 0 or 1. After @, host and
  // port name one gate and a bare host names every gate on it. A target that matches no gate is
  // still a valid command, sent to 0 gates. Blanks around the line and a carriage return are
  // ignored.
  const std::vector<Case> cases = {
      {"start ag-demo-1", {113, 0, "ag-demo-1"}, 2},
      {"stop ag-demo-1 @" + addressA, {113, 1, "ag-demo-1"}, 1},
      {"checkin", {48, 0, ""}, 2},
      {"close @127.0.0.1", {51, 0, ""}, 2},  // a host names all its gates
      {"  end\r", {56, 0, ""}, 2},
      {"ack hello", {57, 0, "hello"}, 2},
      {"checkin @127.0.0.1:1", {48, 0, ""}, 0},
  };
  std::vector<Seen> toA, toB;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const CommandAnswer answer = RunOperatorCommand(server, c.line);
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json.at("gates"), c.gates);
    if (c.gates > 0) toA.push_back(c.seen);
    if (c.gates > 1) toB.push_back(c.seen);
  }
  ASSERT_TRUE(a->WaitFor(toA.size()));
  ASSERT_TRUE(b->WaitFor(toB.size()));
  std::this_thread::sleep_for(100ms);  // nothing more may come
  EXPECT_EQ(a->Received(), toA);
  EXPECT_EQ(b->Received(), toB);

  const CommandAnswer status = RunOperatorCommand(server, "status");
  EXPECT_EQ(status.text.substr(0, status.text.find('\n')), "2 gates connected");
  EXPECT_NE(status.text.find(addressA + "  connected "), std::string::npos) << status.text;

  // A bad line must be refused with an error text: nothing to run, an unknown word, missing or
  // surplus arguments, a target where none is taken, or a text one byte longer than a frame can
  // hold.
  for (const std::string& bad :
       std::vector<std::string>{"", "launch", "start", "start a b", "checkin now", "status extra", "help @x",
                                "ack " + std::string(gatelink::kMaxFrameData + 1, 'x')}) {
    SCOPED_TRACE(bad.substr(0, 20));
    const CommandAnswer answer = RunOperatorCommand(server, bad);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.json.at("error").is_string());
  }
}

TEST_F(GateSideTest, ConsoleAnswersEachLineAndSkipsOverlongOnes) {
  int fds[2];
  // The pipe takes the place of the console's input; closing its write end is what signals the end
  // of input.
  ASSERT_EQ(::pipe(fds), 0);
  std::ostringstream out;
  {
    // The inner block destroys the console before its descriptor is closed and the output is
    // compared, so it no longer uses either.
    CommandConsole console(server, fds[0], out);
    const std::string input = "checkin\n\nbogus\n" + std::string(CommandConsole::kMaxLine + 10, 'x') + "\nstatus\n";
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    ASSERT_TRUE(Eventually([&] { return console.Finished(); }));  // at the end of input
  }
  ::close(fds[0]);
  // The blank line gets no answer. After the overlong line, reading picks up at the next line
  // break, so status is still answered. A command with no gate connected is not an error.
  EXPECT_EQ(out.str(),
            "48 sent to 0 gates\nerror: unknown command: bogus\nerror: line longer than 4096 bytes skipped\n"
            "0 gates connected\n");
}

// Records in the message connection's format, for a hand-written gate.
Bytes Record(int32_t type, const Bytes& payload) { return tcpmsg::EncodeRecord(type, payload); }
// Type 1 is the record type the server takes gate frames from; the test below also sends type 7 to
// see it skipped.
Bytes Record(const Bytes& payload) { return Record(1, payload); }

TEST_F(GateSideTest, MalformedInputIsSkippedWithoutDroppingTheGate) {
  auto gate = test::TestPeer::Connect("127.0.0.1", static_cast<uint16_t>(server.Port()));
  ASSERT_TRUE(gate);
  Bytes badCheck = CheckedFrame(49, 2, "ap0004");
  // Changing the last byte spoils an otherwise valid check-in, so it must not take effect.
  badCheck.back() ^= 0xFF;
  Bytes validThenGarbage = CheckedFrame(49, 2, "ap0002");
  // The leftover bytes share a record with a complete frame, which must still be carried out.
  validThenGarbage.insert(validThenGarbage.end(), {0x7E, 0x31, 0xFF});
  // Bad records that name an attendee use ap0004, while the good one uses ap0002, so a record
  // accepted by mistake would show in the state of ap0004 or as a wrong count.
  const std::vector<Bytes> records = {
      Record(Bytes{'h', 'e', 'l', 'l', 'o'}),  // no frame at all
      Record(badCheck),
      Record(7, CheckedFrame(49, 2, "ap0004")),  // not the gate link's record type
      Record(CheckedFrame(99, 0, "")),           // unknown command
      Record(CheckedFrame(49, 9, "ap0004")),     // neither check-in nor check-out
      Record(CheckedFrame(49, 2, "")),           // no id
      Record({}),
      Record(validThenGarbage),
  };
  for (const Bytes& r : records) ASSERT_TRUE(gate->Send(r));
  // The only change pushes the only count frame.
  EXPECT_EQ(gatelink::test::ReadRecords(*gate, 1), std::vector<Bytes>{CheckedFrame(50, 0, Counts(1))});
  EXPECT_EQ(CheckState(state, "ap0002"), 1);
  EXPECT_EQ(CheckState(state, "ap0004"), 0);
  ASSERT_EQ(server.Gates().size(), 1u);
  // Four frames were well formed: the unknown command, the wrong action, the empty id and the
  // valid check-in. Records of another type, without a frame or with a damaged one are not
  // counted.
  EXPECT_EQ(server.Gates()[0].framesReceived, 4u);

  // A record longer than the framework takes ends the connection, and the gate leaves the list.
  ASSERT_TRUE(gate->Send(Bytes{1, 0, 0, 0, 0x01, 0x00, 0x80, 0x00}));  // 8388609 bytes announced
  EXPECT_TRUE(gate->WaitClosed());
  EXPECT_TRUE(Eventually([&] { return server.Gates().empty(); }));
}

// A GET over HTTP/1.1 with Beast; the status and the body.
std::pair<unsigned, std::string> HttpGet(int port, const std::string& target) {
  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::beast::tcp_stream stream(io);
  // These Beast calls block and throw on failure, which ends the calling test with an error.
  stream.connect(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  http::request<http::empty_body> req(http::verb::get, target, 11);
  req.set(http::field::host, "127.0.0.1");
  http::write(stream, req);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return {res.result_int(), res.body()};
}

TEST_F(GateSideTest, AdminRoutesSendCommandsAndListTheGates) {
  // This server is local to the test body, so it is gone before the fixture destroys the gate
  // server and state that its handler uses.
  ConferenceHttpServer http(state, "127.0.0.1", 0, {}, [this](auto method, auto target, auto body) {
    return HandleAdminRequest(server, method, target, body);
  });
  const std::string root = "http://127.0.0.1:" + std::to_string(http.Port());
  auto a = Connect();

  // The body is a plain command line in spite of its content type; SendPostRequest refuses
  // text/plain.
  const PostResult sent = SendPostRequest(root + "/admin/command", std::string("checkin\n"), "application/json");
  EXPECT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(Json::parse(sent.body).at("gates"), 1);
  ASSERT_TRUE(a->WaitFor(1));
  EXPECT_EQ(a->Received().at(0), (Seen{48, 0, ""}));

  const auto [code, body] = HttpGet(http.Port(), "/admin/status");
  EXPECT_EQ(code, 200u);
  const Json gates = Json::parse(body).at("gates");
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].at("address"), server.Gates().at(0).address);
  EXPECT_TRUE(gates[0].at("connected").is_string());
  // Frames received from the gate are counted here, so the checkin sent to it adds nothing.
  EXPECT_EQ(gates[0].at("frames"), 0);

  // The three refusals stay apart: 400 for a command that does not parse, 405 for a GET on the
  // command route and 404 for an unknown path.
  EXPECT_EQ(SendPostRequest(root + "/admin/command", std::string("bogus"), "application/json").status, 400);
  EXPECT_EQ(HttpGet(http.Port(), "/admin/command").first, 405u);
  EXPECT_EQ(HttpGet(http.Port(), "/admin/other").first, 404u);

  // Destroying the station closes its connection. The server notices in its own time, so the list
  // is polled.
  a.reset();  // the station goes away
  EXPECT_TRUE(
      Eventually([&] { return Json::parse(HttpGet(http.Port(), "/admin/status").second).at("gates").empty(); }));
}

// A gate that connects and never reads, with a small receive buffer.
class DeafGate {
 public:
  explicit DeafGate(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // The small buffer is set before connecting, so it limits what the peer can send from the
    // start of the connection.
    const int size = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel can complete the connection before the server has accepted it, so the test also
    // waits for the gate to appear in the list.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~DeafGate() { ::close(fd_); }
  bool connected() const { return connected_; }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(GateSideSlowGate, AGateThatStopsReadingDoesNotStallTheOthers) {
  ConferenceState state(Demo());
  GateServerLimits limits;
  // A short queue makes the deaf gate refuse frames soon, but the limit holds for the reading
  // station too.
  limits.sendQueue = 8;
  limits.closeDrainLimit = 200ms;
  GateServer server(state, "127.0.0.1", 0, limits);
  DeafGate deaf(server.Port());
  ASSERT_TRUE(deaf.connected());
  ASSERT_TRUE(Eventually([&] { return server.Gates().size() == 1; }));
  // Taken while the deaf gate is the only one, so the bulk frames below go to it and not to the
  // station.
  const std::string deafAddress = server.Gates()[0].address;
  Station station(server.Port());
  ASSERT_TRUE(Eventually([&] { return server.Gates().size() == 2; }));

  // Fill the deaf gate's socket and queue until it refuses frames (bounded: 20 MB at most).
  const std::string bulk(gatelink::kMaxFrameData, 'd');
  // Send returns how many gates took the frame, so the loop ends at the first refusal. Staying
  // below 10000 proves that the queue is bounded.
  size_t sent = 0;
  while (sent < 10000 && server.Send(57, 0, bulk, deafAddress) == 1) ++sent;
  EXPECT_LT(sent, 10000u);

  // Frames for every gate: the one that reads gets them all, without waiting for the deaf one.
  constexpr size_t kFrames = 50;
  for (size_t i = 0; i < kFrames; ++i) {
    // The station has to take the frame, while the deaf gate may or may not have room, so the
    // result can be 1 or 2.
    EXPECT_GE(server.Send(57, 0, std::to_string(i)), 1u);
    ASSERT_TRUE(station.WaitFor(i + 1));  // its queue is small too
  }
  const auto got = station.Received();
  for (size_t i = 0; i < kFrames; ++i) EXPECT_EQ(got.at(i).data, std::to_string(i));
  // Refusing frames does not disconnect the slow gate; it stays in the list.
  EXPECT_EQ(server.Gates().size(), 2u);
}

}  // namespace
}  // namespace qiv::confserver
