// GateWindows: the station's windows on the UI thread — the main window with
// its current layout, the attendee list and card assignment windows, the
// photo strip, the notices and error dialogs — and the wiring of their
// buttons to the operator's actions and the exit paths. QtStationView hands
// it what the core reports; everything here runs on the UI thread.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSize>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/StationView.h"
#include "core/OperatorActions.h"
#include "ui/AttendeeListWindow.h"
#include "ui/CardWindow.h"
#include "ui/GateLayouts.h"
#include "ui/MainWindow.h"
#include "ui/PhotoSyncRunner.h"
#include "ui/RemoteCalls.h"

namespace qiv::ui {

struct WindowsOptions {
  std::filesystem::path workDir;
  double bigPara = 1;     // from the start-up copy of the settings
  bool isServer = false;  // likewise
  // The interface scale: every size, position and text size, including
  // those BigPara leaves alone, is multiplied by it.
  double zoom = 1;
  // Ends the browser and the station (the windowed program never returns from it).
  std::function<void()> exitSequence;
};

class GateWindows : public QObject {
 public:
  GateWindows(core::OperatorActions& actions, WindowsOptions options);
  ~GateWindows() override;

  MainWindow& Main() { return main_; }
  // The layout at start-up: the server layout, or the idle layout titled "岚峤报道门系统".
  void ShowStartLayout();

  // What the core reports (see StationView).
  void SetLayout(int index, const std::string& congress, const std::string& agenda);
  void ShowCounts(int64_t should, int64_t arrive, int64_t absent, int64_t local);
  void ShowArriveCounts(int64_t arrive, int64_t absent);
  void UpdateCurrentImg(const std::string& image);
  void InitImagePath();
  void RefreshAttendeeList();
  void ShowCardTable(std::vector<CardTableRow> rows, int64_t selectedRow, int64_t selectedColumn);
  void ShowError(const std::string& text);
  // The main window's caption says the meeting runs without the conference server.
  void ShowOffline(bool offline);
  void ShowStatusLine(const StatusLine& line) { main_.Status()->Show(line); }

  // The operator's buttons.
  void OpenAttendeeList();
  void OpenCardWindow();
  void SyncPhotos(const QString& doneText, QSize noticeSize);
  void StartMeeting();
  void LeaveMeeting();
  void Exit();

  AttendeeListWindow* AttendeeList() const { return attendeeList_; }
  CardWindow* Cards() const { return cards_; }
  ReportLayout* Report() const { return report_; }
  // The seven photo paths: the current photo, then photos 1 to 6.
  const std::array<std::string, 7>& PhotoPaths() const { return photoPaths_; }
  // Operator calls on their way to the conference server or the database.
  int CallsRunning() const { return calls_.Running(); }

 private:
  LayoutActions ActionsFor(QString syncDoneText, QSize noticeSize);
  void SetContent(QWidget* layout, double layoutScale, ReportLayout* report = nullptr);
  void ScheduleAttendeeRefresh();
  void LoadCongressTree(ServerLayout* layout);
  QWidget* ContentWidget(const char* name) const;
  LayoutEnv Env() const { return {options_.bigPara, options_.zoom, options_.workDir}; }

  core::OperatorActions& actions_;
  const WindowsOptions options_;
  MainWindow main_;
  QPointer<ReportLayout> report_;
  QPointer<AttendeeListWindow> attendeeList_;
  QPointer<CardWindow> cards_;
  QPointer<QWidget> lastList_;  // the most recently opened list or card window: error dialogs go there
  std::array<std::string, 7> photoPaths_;
  std::array<QPixmap, 7> photos_;
  bool attendeeRefreshPending_ = false;
  PhotoSyncRunner photoSync_;
  RemoteCalls calls_;  // last: ends before the windows its results go to
};

}  // namespace qiv::ui
