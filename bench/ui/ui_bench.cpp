// The gate window at 5,000 attendees, end to end on Qt's offscreen platform:
//  - a card read written to the door's pseudo-terminal until the report
//    layout's "本机报到" label shows the new count (door reader and event
//    threads, dispatcher with its screen run, the post to the UI thread);
//  - opening the attendee list window until its first paint is done.
// The conference server (the reference one, in process) serves a meeting
// scaled from the demo data. Prints percentiles; the station's own standard
// output goes to /dev/null while it runs.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "ConferenceState.h"
#include "DoorPty.h"
#include "ScaledMeeting.h"
#include "HttpServer.h"
#include "core/OperatorActions.h"
#include "core/Station.h"
#include "ui/GateWindows.h"
#include "ui/QtStationView.h"

namespace {

using namespace qiv;
using Steady = std::chrono::steady_clock;

constexpr size_t kAttendees = 5000;
constexpr int kReads = 300;
constexpr int kOpenings = 20;

class NoScreens final : public screen::ScreenPusher {
 public:
  void ServerSendHTMLScreenDataChange(const localcache::AnyMap&, const std::string&) override {}
};

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  std::fprintf(stderr, "%-34s n=%zu  p50 %.2f ms  p90 %.2f ms  p99 %.2f ms  max %.2f ms\n", what, ms.size(), at(0.5),
               at(0.9), at(0.99), ms.back());
}

bool WaitUntil(const std::function<bool()>& cond, std::chrono::seconds limit) {
  const auto end = Steady::now() + limit;
  while (!cond()) {
    if (Steady::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  confserver::ConferenceState server(
      bench::ScaledMeeting(std::filesystem::path(QIV_SOURCE_DIR) / "demo" / "conference", kAttendees));
  confserver::ConferenceHttpServer http(server, "127.0.0.1", 0);
  bench::PtyDoor door;
  const auto dir = std::filesystem::temp_directory_path() / ("qiv-bench-ui-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "Config.ini") << "[CheckInDoor]\nPortName = " << door.Slave()
                                    << "\nBaudRate = 9600\nBigPara = 1\nIconType = 1\n[SeverData]\nServerIP = 127.0.0.1\n";

  std::fflush(stdout);
  const int savedOut = ::dup(STDOUT_FILENO);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, STDOUT_FILENO);

  ui::QtStationView view;
  NoScreens screens;
  core::StationOptions options;
  options.workDir = dir;
  options.apiPort = http.Port();
  options.localIp = "127.0.0.1";
  core::Station station(options, view, screens);
  core::OperatorActions actions(station);
  ui::GateWindows windows(actions, {dir, 1, false, 1, [] {}});
  view.SetWindows(&windows);
  windows.ShowStartLayout();
  windows.Main().show();

  station.Api().GetAgenda("");
  station.Lifecycle().SetCrrentCongressStatus(1);
  station.Lifecycle().OpenDevice();
  station.Lifecycle().CheckInStart();
  QLabel* local = nullptr;
  WaitUntil([&] { return windows.Report() && (local = windows.Report()->values[ui::ReportLayout::Local]); },
            std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the door's threads are up

  std::vector<double> reads;
  for (int i = 0; i < kReads && local; ++i) {
    const QString expected = QString::number(i + 1);
    const auto t0 = Steady::now();
    door.Card(bench::CardOf(static_cast<size_t>(i)));
    if (!WaitUntil([&] { return local->text() == expected; }, std::chrono::seconds(5))) break;
    reads.push_back(Ms(Steady::now() - t0));
  }

  std::vector<double> openings;
  for (int i = 0; i < kOpenings; ++i) {
    const auto t0 = Steady::now();
    windows.OpenAttendeeList();
    windows.AttendeeList()->repaint();
    openings.push_back(Ms(Steady::now() - t0));
    windows.AttendeeList()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  std::fflush(stdout);
  ::dup2(savedOut, STDOUT_FILENO);
  std::fprintf(stderr, "%zu attendees, offscreen platform\n", kAttendees);
  if (reads.size() < static_cast<size_t>(kReads)) std::fprintf(stderr, "only %zu of %d reads were counted\n", reads.size(), kReads);
  if (!reads.empty()) Report("card read -> counts label", reads);
  Report("attendee list open + first paint", openings);
  view.SetWindows(nullptr);
  std::filesystem::remove_all(dir);
  return reads.size() == static_cast<size_t>(kReads) ? 0 : 1;
}
