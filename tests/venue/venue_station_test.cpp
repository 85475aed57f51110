// What the venue's technician reads off one station, end to end: the
// station program's parts (web service, hub, station, health monitor) in
// this process, the reference conference server on loopback, and a door on
// a pseudo-terminal. /metrics is read with the Prometheus client's own
// parser; /healthz as JSON.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "ChildProcess.h"
#include "ConferenceState.h"
#include "DoorPty.h"
#include "GateSide.h"
#include "HttpServer.h"
#include "ScaledMeeting.h"
#include "TestSupport.h"
#include "WebClients.h"
#include "core/OperatorActions.h"
#include "core/StationProcess.h"

namespace qiv::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using bench::CardOf;

constexpr auto kLimit = 20s;
constexpr size_t kAttendees = 20;
constexpr uint32_t kUnknownCard = 0x20212223;

// The samples of one scrape, by name and labels.
class Scrape {
 public:
  explicit Scrape(const std::string& text) {
    TempDir dir;
    const std::filesystem::path file = dir.Write("metrics.txt", text);
    const ProgramResult r = RunProgram({QIV_DEBIAN_PYTHON, QIV_PROM_PARSE, file.string()});
    if (r.status != 0) throw std::runtime_error("the parser refused the exposition: " + r.errors + "\n" + text);
    parsed_ = Json::parse(r.output);
  }
  // The value of the sample with this name and exactly these labels; none when absent.
  std::optional<double> Value(const std::string& name, const std::map<std::string, std::string>& labels = {}) const {
    for (const Json& s : parsed_["samples"])
      if (s["name"] == name && s["labels"].get<std::map<std::string, std::string>>() == labels)
        return s["value"].get<double>();
    return std::nullopt;
  }
  std::string Type(const std::string& family) const { return parsed_["types"].value(family, ""); }

 private:
  Json parsed_;
};

// Remembers the status lines the core shows.
class StatusRecorder final : public StationView {
 public:
  void ShowStatusLine(const StatusLine& line) override {
    std::lock_guard lock(mu_);
    last_ = line;
  }
  std::optional<StatusLine> Last() {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  std::mutex mu_;
  std::optional<StatusLine> last_;
};

class VenueStation : public ::testing::Test {
 protected:
  void SetUp() override {
    conference_ = std::make_unique<confserver::ConferenceState>(
        bench::ScaledMeeting(SourceDir() / "demo" / "conference", kAttendees));
    http_ = std::make_unique<confserver::ConferenceHttpServer>(*conference_, "127.0.0.1", 0);
    gates_ = std::make_unique<confserver::GateServer>(*conference_, "127.0.0.1", 0);
    door_ = std::make_unique<bench::PtyDoor>();
    dir_.Write("Config.ini", "[CheckInDoor]\nPortName = " + door_->Slave() +
                                 "\nDoorName = door-v\nBaudRate = 9600\n[SeverData]\nServerIP = 127.0.0.1\n"
                                 "[Kingbase]\nPassword = never-shown\n");
    core::StationProcessOptions o;
    o.workDir = dir_.path();
    o.httpPort = 0;
    o.endProcess = [](int) {};
    o.station.apiPort = http_->Port();
    o.station.gatePorts.MessagePort = static_cast<uint16_t>(gates_->Port());
    o.station.gatePorts.ServerPort = o.station.gatePorts.ListenPort = 0;
    o.station.gatePorts.ClientPort = o.station.gatePorts.AnnouncePort = o.station.gatePorts.AnnounceSourcePort = 0;
    o.station.gateTimings.reconnectInterval = 300ms;
    o.station.localIp = "127.0.0.1";
    process_ = std::make_unique<core::StationProcess>(std::move(o));
    process_->StartServices();
    core::Station& station = process_->StartStation(view_);
    ASSERT_TRUE(station.Events().LoadAgenda(""));
    station.Lifecycle().SetCrrentCongressStatus(1);
    station.Lifecycle().OpenDevice();
    station.Lifecycle().CheckInStart();
    ASSERT_TRUE(WaitUntil([&] { return !gates_->Gates().empty(); }, kLimit)) << "no message connection";
  }

  void TearDown() override {
    process_.reset();
    gates_.reset();
    http_.reset();
  }

  HttpAnswer Get(const std::string& path) { return HttpRequest(process_->Web().Port(), "GET", path); }
  Json Health() { return Json::parse(Get("/healthz").body); }
  Scrape Metrics() {
    const HttpAnswer a = Get("/metrics");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.Header("content-type").rfind("text/plain; version=0.0.4", 0), 0u) << a.Header("content-type");
    return Scrape(a.body);
  }
  // Waits until the scrape satisfies pred; the last scrape.
  Scrape MetricsWhen(const std::function<bool(const Scrape&)>& pred) {
    std::optional<Scrape> last;
    WaitUntil([&] { return pred(*(last = Metrics())); }, kLimit, 50ms);
    return *last;
  }

  TempDir dir_;
  StatusRecorder view_;
  std::unique_ptr<confserver::ConferenceState> conference_;
  std::unique_ptr<confserver::ConferenceHttpServer> http_;
  std::unique_ptr<confserver::GateServer> gates_;
  std::unique_ptr<bench::PtyDoor> door_;
  std::unique_ptr<core::StationProcess> process_;
};

TEST_F(VenueStation, MetricsFollowCardReadsAManualCheckInAndALinkCut) {
  const Scrape start = Metrics();
  EXPECT_EQ(start.Type("qiv_checkins"), "counter");
  EXPECT_EQ(start.Type("qiv_card_to_report_seconds"), "histogram");
  EXPECT_EQ(start.Value("qiv_link_up", {{"peer", "conference_server"}}), 1);
  EXPECT_EQ(start.Value("qiv_link_up", {{"peer", "server_gate"}}), std::nullopt) << "a link not in use has no series";
  EXPECT_EQ(start.Value("qiv_checkins_total", {{"direction", "in"}}), 0);
  EXPECT_GT(start.Value("qiv_process_resident_memory_bytes").value_or(0), 1e6);
  EXPECT_GE(start.Value("qiv_agenda_load_seconds_count").value_or(0), 1);

  // A check-in, the same card at once as a check-out (held back by the
  // 5-second rule), a card nobody holds.
  door_->Card(CardOf(0));
  door_->Card(CardOf(0), 2);
  door_->Card(kUnknownCard);
  const Scrape reads = MetricsWhen([](const Scrape& s) {
    return s.Value("qiv_card_reads_total", {{"result", "unknown"}}) == 1 &&
           s.Value("qiv_card_to_report_seconds_count") == 1 && s.Value("qiv_card_to_screen_seconds_count") >= 1 &&
           s.Value("qiv_pending_checkins") == 0;  // the acknowledgement is polled, so it may come a little later
  });
  EXPECT_EQ(reads.Value("qiv_card_reads_total", {{"result", "checked_in"}}), 1);
  EXPECT_EQ(reads.Value("qiv_card_reads_total", {{"result", "repeat"}}), 1);
  EXPECT_EQ(reads.Value("qiv_card_reads_total", {{"result", "unknown"}}), 1);
  EXPECT_EQ(reads.Value("qiv_checkins_total", {{"direction", "in"}}), 1);
  EXPECT_EQ(reads.Value("qiv_card_to_report_seconds_count"), 1);
  EXPECT_EQ(reads.Value("qiv_card_to_report_seconds_bucket", {{"le", "+Inf"}}), 1);
  EXPECT_EQ(reads.Value("qiv_pending_checkins"), 0) << "delivered and acknowledged";
  const Json afterReads = Health();
  ASSERT_TRUE(afterReads["last_read"].is_string());
  EXPECT_TRUE(Time::ParseRFC3339(afterReads["last_read"].get<std::string>()));

  // "补报" at the attendee list: counted as a check-in, not as a card read.
  core::OperatorActions actions(process_->GetStation());
  ASSERT_EQ(actions.ManualCheckIn({.row = 1, .column = 0}), "");
  const Scrape manual = Metrics();
  EXPECT_EQ(manual.Value("qiv_checkins_total", {{"direction", "in"}}), 2);
  EXPECT_EQ(manual.Value("qiv_card_reads_total", {{"result", "checked_in"}}), 1);

  // The conference server's gate side goes away: the link drops, a new
  // check-in waits, and the station says it is degraded (still 200).
  gates_->Stop();
  const Scrape cut = MetricsWhen([](const Scrape& s) { return s.Value("qiv_link_up", {{"peer", "conference_server"}}) == 0; });
  EXPECT_EQ(cut.Value("qiv_link_up", {{"peer", "conference_server"}}), 0);
  door_->Card(CardOf(2));
  const Scrape waiting = MetricsWhen([](const Scrape& s) { return s.Value("qiv_pending_checkins") == 1; });
  EXPECT_EQ(waiting.Value("qiv_checkins_total", {{"direction", "in"}}), 3);
  EXPECT_EQ(waiting.Value("qiv_card_to_report_seconds_count"), 1) << "the waiting one is not reported yet";
  const HttpAnswer degraded = Get("/healthz");
  EXPECT_EQ(degraded.status, 200);
  const Json h = Json::parse(degraded.body);
  EXPECT_EQ(h["status"], "degraded");
  EXPECT_EQ(h["conference_server"], "down");
  EXPECT_EQ(h["pending"], 1);
  // A line made between the cut and the read already says "down" with nothing pending: wait for both.
  const auto cutShown = [&] {
    const std::optional<StatusLine> line = view_.Last();
    return line && line->conferenceServer == "down" && line->pending == 1;
  };
  ASSERT_TRUE(WaitUntil(cutShown, 2s)) << "the status line follows within a second";
}

TEST_F(VenueStation, HealthTellsLinksAgendaAndDoorAndNoSecret) {
  ASSERT_TRUE(WaitUntil([&] { return Health()["agenda"]["status"] == "checking_in"; }, kLimit)) << Get("/healthz").body;
  const HttpAnswer ok = Get("/healthz");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.Header("content-type"), "application/json; charset=utf-8");
  const Json h = Json::parse(ok.body);
  EXPECT_EQ(h["status"], "ok");
  EXPECT_EQ(h["door"], "open");
  EXPECT_EQ(h["conference_server"], "up");
  EXPECT_EQ(h["server_gate"], "unused");
  EXPECT_EQ(h["database"], "unused");
  EXPECT_EQ(h["pending"], 0);
  EXPECT_EQ(h["agenda"]["id"], "ag-demo-1");
  EXPECT_FALSE(h["agenda"]["name"].get<std::string>().empty());
  EXPECT_TRUE(h["last_read"].is_null());
  EXPECT_EQ(h["version"], QIV_VERSION);
  EXPECT_EQ(h["door_name"], "door-v");
  EXPECT_EQ(h["counts"]["expected"], kAttendees);
  EXPECT_EQ(ok.body.find("never-shown"), std::string::npos);

  // The door's line hangs up while the door should be open: down, 503.
  door_.reset();
  ASSERT_TRUE(WaitUntil([&] { return Get("/healthz").status == 503; }, kLimit)) << Get("/healthz").body;
  const Json down = Health();
  EXPECT_EQ(down["status"], "down");
  EXPECT_EQ(down["door"], "fault");
  ASSERT_TRUE(WaitUntil([&] { return view_.Last() && view_.Last()->door == "fault"; }, 2s));
  EXPECT_EQ(view_.Last()->status, "down");

  // No hall on a client gate: its path has no route, as before.
  EXPECT_EQ(Get("/hall").status, 302);
}

}  // namespace
}  // namespace qiv::test
