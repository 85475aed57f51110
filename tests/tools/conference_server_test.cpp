#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <regex>
#include <set>

#include "ApiHandler.h"
#include "DataSet.h"
#include "HttpServer.h"
#include "TestSupport.h"
#include "common/Http.h"
#include "dal/ConferenceApi.h"

namespace qiv::confserver {
namespace {

using model::Json;

std::filesystem::path DemoDir() { return test::SourceDir() / "demo" / "conference"; }

// Loaded on first use and then shared by the tests of this process, which get it by const
// reference.
const DataSet& Demo() {
  static const DataSet demo = LoadDataSet(DemoDir());
  return demo;
}

// A station working directory whose Config.ini points at 127.0.0.1.
struct Station {
  Station() { dir.Write("Config.ini", "[SeverData]\nServerIP = 127.0.0.1\n"); }
  test::TempDir dir;
  localcache::LocalCache cache;
  NullView view;
};

// Keeps the notifications in arrival order as (ids, in), so a test can check how many went out as
// well as what they said.
struct RecordingListener final : CheckInListener {
  std::vector<std::pair<std::vector<std::string>, bool>> calls;
  void OnCheckInChanged(const std::vector<std::string>& ids, bool in) override { calls.emplace_back(ids, in); }
};

// Calls the handler without a socket. A wrong method gives 405, an unknown path or staff id 404,
// and a body of the wrong form 400. For clearCardNum, a numeric st_vicecardnum is refused with 400
// before the id matters, while the well-formed id "nobody" gets as far as the lookup and gives
// 404.
TEST(ConferenceApiRoutes, BadRequestsGetAJsonError) {
  ConferenceState state(Demo());
  const std::string root = "/vhwcapi/v1/web/api/service/";
  struct Case {
    std::string method, target, body;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"GET", root + "congresscontrol/getnowtime", "", 405},
      {"POST", root + "congresscontrol/nothing", "{}", 404},
      {"POST", "/other", "{}", 404},
      {"POST", root + "congresscontrol/getpersonforcheckdoor", "{not json", 400},
      {"POST", root + "congresscontrol/getpersonforcheckdoor", "[]", 400},
      {"POST", root + "congresscontrol/checkinBatch", "{}", 400},
      {"POST", root + "congresscontrol/checkinBatch", R"({"updatebatchobj":{}})", 400},
      {"POST", root + "congresscontrol/checkoutBatch", R"({"updatebatchobj":["ap0001"]})", 400},
      {"POST", root + "congresscontrol/checkoutBatch", R"({"updatebatchobj":[{"perid":1}]})", 400},
      {"POST", root + "tstaffinfo/clearCardNum", R"({"st_vicecardnum":"a"})", 400},
      {"POST", root + "tstaffinfo/clearCardNum", R"({"id":"st0001","st_vicecardnum":5})", 400},
      {"POST", root + "tstaffinfo/clearCardNum", R"({"id":"nobody"})", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    const ApiAnswer a = HandleApiRequest(state, c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status);
    // parse throws when the body is not JSON and at throws when "error" is missing, so either case
    // fails the test as well.
    const Json j = Json::parse(a.body);
    EXPECT_TRUE(j.at("error").is_string());
  }
}

TEST(ConferenceApiRoutes, DemoDataSetIsComplete) {
  const DataSet& d = Demo();
  ASSERT_GE(d.attendees.size(), 300u);
  EXPECT_EQ(d.staff.size(), d.attendees.size());
  EXPECT_GE(d.groups.size(), 10u);
  // Eight lowercase hex digits followed by 7e, ten characters in all; 0a0b0c0d7e, used as a new
  // card number further down, has the same form.
  const std::regex card("^[0-9a-f]{8}7e$");
  const std::regex image("^upload/staff/([^/]+)/[^/]+\\.jpg$");
  std::set<std::string> cards, groups;
  size_t voters = 0;
  for (const auto& p : d.attendees) {
    const auto& s = *p.AP_StaffInfo;
    SCOPED_TRACE(p.AP_ID);
    EXPECT_TRUE(std::regex_match(s.St_ViceCardNum.begin(), s.St_ViceCardNum.end(), card)) << s.St_ViceCardNum;
    // insert reports false for a value already in the set, so two people with the same card number
    // fail here.
    EXPECT_TRUE(cards.insert(s.St_ViceCardNum).second);
    // The match results point into the searched string, so it needs a name and must outlive m. For
    // upload/staff/st0001/a.jpg, m[1] is st0001, which ties the photo's folder to the staff id.
    const std::string imagePath = s.St_Image;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(imagePath, m, image));
    EXPECT_EQ(m[1].str(), s.St_ID);
    const auto photo = DemoDir() / imagePath;
    ASSERT_TRUE(std::filesystem::exists(photo));
    EXPECT_LT(std::filesystem::file_size(photo), 6 * 1024u);
    EXPECT_GE(s.St_Name.size(), 6u);  // two or more CJK characters
    EXPECT_EQ(p.AP_AgendaID, d.agenda.ID);
    groups.insert(s.St_GroupID);
    voters += p.AP_VotePower == 1;
  }
  EXPECT_GE(groups.size(), 10u);
  // With 300 attendees the two bounds allow 226 to 299 voters: more than three quarters have a
  // vote, and at least one person has none.
  EXPECT_GT(voters, d.attendees.size() * 3 / 4);
  EXPECT_LT(voters, d.attendees.size());
}

// The reference server in this process, with the station's API client against it.
class ConferenceServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port; Api and Url ask server_.Port() for the number it
  // got.
  ConferenceServerTest() : state_(Demo(), clock_), server_(state_, "127.0.0.1", 0, Limits()) {}
  static HttpServerLimits Limits() {
    HttpServerLimits l;
    // Half the size of the 8192-byte body that the oversize test sends.
    l.bodyLimit = 4096;
    return l;
  }
  // Each call makes a new client on the same cache and working folder, so what one client loads is
  // visible through station_ afterwards.
  dal::ConferenceApi Api() { return dal::ConferenceApi(station_.cache, station_.view, station_.dir.path(), server_.Port()); }
  std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server_.Port()) + dal::kApiRoot + path;
  }

  // The order of these members matters: state_ is constructed with clock_ and server_ with state_,
  // and destruction runs the other way round, so the server goes before the state it serves.
  test::ManualClock clock_;
  ConferenceState state_;
  ConferenceHttpServer server_;
  Station station_;
};

TEST_F(ConferenceServerTest, StationLoadsTheWholeDemoAgenda) {
  Api().GetAgenda("");
  const auto c = station_.cache.Lock();
  const DataSet& d = Demo();
  EXPECT_EQ(c->CurrentAgenda.Ag_Name, d.agenda.Ag_Name);
  EXPECT_EQ(c->CurrentCongress.Co_Name, d.congress.Co_Name);
  // A fatal check, because the loop below indexes both lists. It compares position by position, so
  // the station must also keep the order of the data set.
  ASSERT_EQ(c->AllPerson.size(), d.attendees.size());
  for (size_t i = 0; i < d.attendees.size(); ++i) {
    const auto& want = d.attendees[i];
    const auto& got = *c->AllPerson[i];
    ASSERT_EQ(got.AP_ID, want.AP_ID);
    EXPECT_EQ(got.AP_StaffInfo->St_ViceCardNum, want.AP_StaffInfo->St_ViceCardNum);
    EXPECT_EQ(got.AP_StaffInfo->St_Name, want.AP_StaffInfo->St_Name);
    EXPECT_EQ(got.AP_StaffInfo->St_Image, want.AP_StaffInfo->St_Image);
    EXPECT_EQ(got.AP_VotePower, want.AP_VotePower);
    // Nobody has checked in on a fresh state, so the time must arrive as the zero time and not as
    // some default date.
    EXPECT_TRUE(got.AP_CheckInTime.IsZero());
  }
  EXPECT_EQ(c->MStIDStaffInfo.size(), d.attendees.size());
  EXPECT_EQ(c->MGroups.size(), d.groups.size());
  EXPECT_EQ(c->MIDStaffCategory.size(), d.categories.size());
  EXPECT_EQ(c->MNations.size(), d.nations.size());
  EXPECT_EQ(c->MDDictionary.size(), d.dictionaries.size());
  EXPECT_EQ(c->SysSets.size(), d.syssets.size());
  EXPECT_EQ(c->AllSysSet.size(), d.syssets.size());
  EXPECT_EQ(c->AllScren.size(), d.screens.size());
  EXPECT_EQ(c->AllScrenForm.size(), d.screenForms.size());
  EXPECT_EQ(c->AllScreenFormEvent.size(), d.screenFormEvents.size());
  EXPECT_EQ(Api().GetAllStaffInfoAllCPCS().list.size(), d.staff.size());
}

TEST_F(ConferenceServerTest, CheckInsAndCardNumbersReachTheNextLoad) {
  auto listener = std::make_shared<RecordingListener>();
  state_.SetListener(listener);
  state_.SetSessionStatus(27);
  auto api = Api();
  api.GetAgenda("");  // the answer written now must not be served again after the changes
  api.CheckinBatch("ap0003");
  api.CheckinBatch("ap0004");
  api.CheckoutBatch("ap0004");
  api.CheckinBatch("no-such-id");
  model::T_Staff staff;
  staff.ID = "st0005";
  staff.St_ViceCardNum = "0a0b0c0d7e";
  staff.St_ViceCardNumB = "b";
  EXPECT_EQ(api.UpdateStaffInfo(staff).error, "");

  api.GetAgenda("");
  const auto c = station_.cache.Lock();
  EXPECT_EQ(c->CurrentScreenSessionStatus, 27);
  const auto p3 = c->GetAgendaPersonByID("ap0003");
  ASSERT_TRUE(p3);
  EXPECT_EQ(p3->AP_CheckState, 1);
  EXPECT_EQ(p3->AP_Status, "1");
  EXPECT_TRUE(p3->AP_CheckInTime.Equal(clock_.Now()));
  const auto p4 = c->GetAgendaPersonByID("ap0004");
  EXPECT_EQ(p4->AP_CheckState, 0);
  EXPECT_FALSE(p4->AP_CheckOutTime.IsZero());
  const auto p5 = c->GetAgendaPersonByCardNum("0a0b0c0d7e");
  ASSERT_TRUE(p5);
  EXPECT_EQ(p5->AP_StaffID, "st0005");
  EXPECT_EQ(p5->AP_StaffInfo->St_ViceCardNumA, "");
  EXPECT_EQ(p5->AP_StaffInfo->St_ViceCardNumB, "b");
  const auto staffList = api.GetAllStaffInfoAllCPCS().list;
  EXPECT_EQ(staffList.at(4).St_ViceCardNum, "0a0b0c0d7e");

  ASSERT_EQ(listener->calls.size(), 3u);  // the unknown id changes nothing
  EXPECT_EQ(listener->calls[0], std::make_pair(std::vector<std::string>{"ap0003"}, true));
  EXPECT_EQ(listener->calls[2], std::make_pair(std::vector<std::string>{"ap0004"}, false));
}

// Gates deliver at least once: a check-in (or check-out) that arrives again
// changes nothing — the first time stays and no counts go out — while a real
// change after it is applied.
TEST_F(ConferenceServerTest, RepeatedChecksAreAppliedOnce) {
  auto listener = std::make_shared<RecordingListener>();
  state_.SetListener(listener);
  struct Step {
    bool in;
    bool changes;
  };
  // In, in, out, out, in, in: every second step repeats the one before it. That makes three
  // changes and three repeats, and two of the changes are check-ins, which is where the 2 and 3 in
  // the tally at the end come from.
  const Step steps[] = {{true, true}, {true, false}, {false, true}, {false, false}, {true, true}, {true, false}};
  Time firstOfLastCheckIn;
  size_t calls = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(calls);
    // Gives each step its own time. The last real check-in happens at 35 seconds and its repeat at
    // 42, so a repeat that overwrote the time would show in the final comparison.
    clock_.Advance(std::chrono::seconds(7));
    // The id comes back for a repeat too; the number of listener calls is what tells a change from
    // a repeat.
    EXPECT_EQ(state_.CheckIn({"ap0003"}, s.in), std::vector<std::string>{"ap0003"});
    if (s.changes) ++calls;
    if (s.changes && s.in) firstOfLastCheckIn = clock_.Now();
    EXPECT_EQ(listener->calls.size(), calls);
  }
  Api().GetAgenda("");
  const auto p = station_.cache.Lock()->GetAgendaPersonByID("ap0003");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->AP_CheckState, 1);
  EXPECT_TRUE(p->AP_CheckInTime.Equal(firstOfLastCheckIn));
  const auto tally = state_.Tallies().at("ap0003");
  EXPECT_EQ(tally.checkIns, 2);
  EXPECT_EQ(tally.repeats, 3);
}

TEST_F(ConferenceServerTest, NowTimeIsUtcText) {
  clock_.Set(Time::FromUnix(1750669328, 0, 8 * 3600));  // 2025-06-23 17:02:08 +08:00
  const PostResult r = SendPostRequest(Url("congresscontrol/getnowtime"), std::string("{}"), "application/json");
  EXPECT_EQ(r.status, 200);
  // The clock carries an offset of eight hours, so 17:02:08 on it must come out as 09:02:08,
  // without any zone in the text.
  EXPECT_EQ(Json::parse(r.body), Json({{"list", "2025-06-23 09:02:08"}}));
}

TEST_F(ConferenceServerTest, OversizedAndMalformedRequestsLeaveTheServerServing) {
  // The 8192 bytes exceed the fixture's limit of 4096, and the refusal must still carry a JSON
  // error like those of the routes.
  const PostResult big =
      SendPostRequest(Url("congresscontrol/checkinBatch"), std::string(8192, ' '), "application/json");
  EXPECT_EQ(big.status, 413);
  EXPECT_TRUE(Json::parse(big.body).contains("error"));

  // Sends bytes that form no HTTP request line and closes without reading an answer. The request
  // after it uses a new connection and must be served as usual.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket raw(io);
  raw.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server_.Port())});
  boost::asio::write(raw, boost::asio::buffer(std::string("\x7e\x06\x01 garbage\r\n\r\n", 16)));
  raw.close();

  const PostResult ok = SendPostRequest(Url("congresscontrol/getnowtime"), std::string("{}"), "application/json");
  EXPECT_EQ(ok.status, 200);
}

// Runs the program and reads its first line of output; kills it at the end.
class ServerProcess {
 public:
  // The child's stdout goes into a pipe that FirstLine reads; its stderr stays that of the test.
  // If exec fails, the child leaves with 127, which Wait returns like any other exit status.
  explicit ServerProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      // The pointers borrow from program and args, which stay alive until execv replaces the
      // process. execv needs the null pointer at the end of the list.
      std::vector<char*> argv;
      const auto program = (test::BinaryDir() / "tools/conference-server/qiv-conference-server").string();
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // This process has closed its copy of the write end, so a program that exits without printing
    // gives end of file and not an endless wait.
    out_ = ::fdopen(fds[0], "r");
  }
  ~ServerProcess() {
    // Once Wait has reaped the child, status_ is no longer negative and the pid may belong to
    // another process, so it is neither signalled nor waited for again.
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ != nullptr) ::fclose(out_);
  }
  void Signal(int sig) const { ::kill(pid_, sig); }
  // Blocks until a line or the end of output arrives. The text keeps its newline and holds at most
  // 511 characters; it is empty at the end of output. A further call returns the following line,
  // which the restart test uses.
  std::string FirstLine() {
    char line[512] = {};
    return std::fgets(line, sizeof line, out_) != nullptr ? line : "";
  }
  int Wait() {
    int st = 0;
    ::waitpid(pid_, &st, 0);
    // A child ended by a signal counts as 128, so a crash cannot pass for one of the expected
    // statuses 0, 1 and 2.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  FILE* out_ = nullptr;
};

TEST(ConferenceServerProgram, ServesTheDemoDataToTheStation) {
  const int port = test::FreeTcpPort();
  ServerProcess server({"--data", DemoDir().string(), "--bind", "127.0.0.1", "--http-port", std::to_string(port),
                        "--gate-port", "0"});
  // Reading the line also serves as the wait for the start: the client below sends nothing before
  // the program has announced its address.
  const std::string line = server.FirstLine();
  ASSERT_NE(line.find("HTTP on 127.0.0.1:" + std::to_string(port)), std::string::npos) << line;

  Station station;
  dal::ConferenceApi api(station.cache, station.view, station.dir.path(), port);
  api.GetAgenda("");
  EXPECT_EQ(station.cache.Lock()->AllPerson.size(), Demo().attendees.size());
  EXPECT_EQ(station.cache.Lock()->CurrentAgenda.Ag_Name, Demo().agenda.Ag_Name);
}

// SIGTERM saves the state into --state; the next start takes it back.
TEST(ConferenceServerProgram, StateOutlivesARestart) {
  test::TempDir stateDir;
  const int port = test::FreeTcpPort();
  // Both runs get the same arguments, port included, so the one API client made below reaches the
  // first server and its successor.
  const std::vector<std::string> args = {"--data", DemoDir().string(), "--state", stateDir.path().string(),
                                         "--bind", "127.0.0.1", "--http-port", std::to_string(port),
                                         "--gate-port", "0"};
  Station station;
  dal::ConferenceApi api(station.cache, station.view, station.dir.path(), port);
  Time checkedInAt;
  {
    ServerProcess server(args);
    ASSERT_NE(server.FirstLine().find("HTTP on"), std::string::npos);
    api.CheckinBatch("ap0007");
    api.GetAgenda("");
    checkedInAt = station.cache.Lock()->GetAgendaPersonByID("ap0007")->AP_CheckInTime;
    api.CheckinBatch("ap0007");  // a repeat
    server.Signal(SIGTERM);
    // Waiting here matters: the state file is checked next, and the second server needs the port
    // that the first one held.
    ASSERT_EQ(server.Wait(), 0);
  }
  ASSERT_TRUE(std::filesystem::exists(stateDir / "state.json"));

  ServerProcess again(args);
  // With a saved state the program prints one more line before the HTTP line, so the second call
  // to FirstLine gets the latter.
  EXPECT_NE(again.FirstLine().find("state restored"), std::string::npos);
  ASSERT_NE(again.FirstLine().find("HTTP on"), std::string::npos);
  api.GetAgenda("");
  const auto p = station.cache.Lock()->GetAgendaPersonByID("ap0007");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->AP_CheckState, 1);
  EXPECT_TRUE(p->AP_CheckInTime.Equal(checkedInAt));
  const Json saved = Json::parse(test::ReadFile(stateDir / "state.json"));
  // The first run applied one check-in and received it once more, hence one of each.
  EXPECT_EQ(saved.at("tallies").at("ap0007"), (Json{{"checkIns", 1}, {"repeats", 1}}));
}

// Status 2 stands for a command line that cannot be used, such as --data without a value or a port
// of "x". Status 1 stands for a usable command line whose data or saved state cannot be loaded.
TEST(ConferenceServerProgram, RefusesBadCommandLinesAndData) {
  test::TempDir empty;
  test::TempDir unreadableState;
  // Valid JSON of the wrong shape: attendees is a number, so the failure comes from reading the
  // content and not from parsing.
  unreadableState.Write("state.json", "{\"attendees\": 5}");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{}, 2},
      {{"--data"}, 2},
      {{"--data", DemoDir().string(), "--http-port", "x"}, 2},
      {{"--data", DemoDir().string(), "--unknown", "1"}, 2},
      {{"--data", empty.path().string(), "--http-port", "0"}, 1},
      {{"--data", DemoDir().string(), "--state", unreadableState.path().string(), "--http-port", "0"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    // Each case has to end by itself, since Wait has no time limit and sends no signal.
    ServerProcess p(c.args);
    EXPECT_EQ(p.Wait(), c.status);
  }
}

}  // namespace
}  // namespace qiv::confserver
