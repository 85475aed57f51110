// What the window tests share: the Qt application (offscreen), a reference
// conference server on free loopback ports, a gate under test (a real
// Station with the Qt view, the operator's actions and the windows in this
// process), and helpers to find, click, wait for and photograph widgets.
#pragma once

#include <QApplication>
#include <QWidget>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "core/OperatorActions.h"
#include "core/Station.h"
#include "model/RecordJson.h"
#include "screen/ScreenPusher.h"
#include "ui/GateWindows.h"
#include "ui/QtStationView.h"

namespace qiv::test {

using namespace std::chrono_literals;

// Bounds of the waits: generous, because the machine is shared.
constexpr auto kStartLimit = 60s;
constexpr auto kEventLimit = 20s;

// The demo meeting of demo/conference served by qiv-conference-server.
class ConferenceServer {
 public:
  ConferenceServer();
  int HttpPort() const { return httpPort_; }
  int GatePort() const { return gatePort_; }
  // An operator command through the admin route ("start ag-demo-1",
  // "checkin"); its JSON answer ("gates": how many gates it reached).
  model::Json Command(const std::string& command) const;
  // The JSON answer of an API path under /vhwcapi/v1/web/api/service/.
  model::Json Api(const std::string& path) const;
  // An attendee's check state as the server has it now (-1: unknown id).
  int64_t CheckState(const std::string& apId) const;
  // A staff member's card number as the server has it now.
  std::string CardNumber(const std::string& staffId) const;
  void Stop() { process_.reset(); }
  // Freezes the server (SIGSTOP): the kernel still accepts connections, nothing answers.
  void Pause() { process_->Signal(SIGSTOP); }
  void Resume() { process_->Signal(SIGCONT); }

 private:
  TempDir data_;
  int httpPort_, gatePort_;
  std::unique_ptr<ChildProcess> process_;
};

// Config.ini of a gate under test.
struct GateConfig {
  bool isServer = false;
  double bigPara = 1;
  double zoom = 1;  // the interface scale
  std::string iconType = "1";
  std::string portName{};  // the door's pseudo-terminal
  std::string ftpPort = "21", ftpUser = "anonymous", ftpPath = "/PersonImage";
  int databasePort = 0;  // 0: a port where nothing listens
  std::string extra{};   // more lines for [Kingbase]
  std::filesystem::path caFile{};  // the database's CA, copied to mysql-ca.pem
  int apiPort = 0;       // the conference API somewhere else than the ConferenceServer
};

class NoScreens final : public screen::ScreenPusher {
 public:
  void ServerSendHTMLScreenDataChange(const localcache::AnyMap&, const std::string&) override {}
};

// One gate in this process: Config.ini in a folder of its own (with emblem
// images and the photo folder), the station, its actions and its windows.
// The exit sequence only records that it ran (and in which order relative to
// the main window's closing).
class Gate {
 public:
  Gate(const GateConfig& config, const ConferenceServer* conference);
  ~Gate();

  const std::filesystem::path& Dir() const { return dir_.path(); }
  core::Station& Station() { return *station_; }
  core::OperatorActions& Actions() { return *actions_; }
  ui::GateWindows& Windows() { return *windows_; }
  ui::MainWindow& Main() { return windows_->Main(); }
  ui::QtStationView& View() { return view_; }
  // Gate link started: connects to the conference server's message port.
  void StartLink() { station_->Start(); }
  // "exit" for each exit sequence run, "closed" when the main window closed.
  std::vector<std::string> events;

 private:
  TempDir dir_;
  ui::QtStationView view_;
  NoScreens screens_;
  std::unique_ptr<core::Station> station_;
  std::unique_ptr<core::OperatorActions> actions_;
  std::unique_ptr<ui::GateWindows> windows_;
};

// Waits for cond, running the event loop meanwhile.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = kEventLimit);
// Processes the events posted so far.
void Settle();

template <class W = QWidget>
W* Find(const QWidget* root, const char* name) {
  return root ? root->findChild<W*>(name) : nullptr;
}
// Clicks the named button below root and waits until the call it started
// has ended; fails the test when there is none.
void Click(const QWidget* root, const char* name);
// The visible top-level window with this object name and, if given, title.
QWidget* TopLevel(const char* objectName, const QString& title = {});
// The text of the newest visible error dialog ("" when none).
QString ErrorDialogText();
// Closes every notice and error dialog.
void CloseDialogs();
// A PNG of the widget in the test output folder; its path.
std::filesystem::path Screenshot(QWidget* widget, const std::string& name);

// Demo attendee ap0001: its card bytes at the door and its card number.
inline constexpr const char* kCardBytesA = "F42C8900";

}  // namespace qiv::test
