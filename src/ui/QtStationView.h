// QtStationView: the StationView of the windowed station. The core calls it
// from the door, gate link, HTTP and sender threads, often while holding the
// state lock; every call copies its arguments and posts the work to the UI
// thread (GateWindows), never waiting for it. Create it on the UI thread,
// before the Station that reports to it, and destroy it after.
#pragma once

#include <QObject>
#include <QPointer>

#include "common/StationView.h"
#include "ui/GateWindows.h"
#include "ui/UiQueue.h"

namespace qiv::ui {

class QtStationView final : public StationView {
 public:
  QtStationView() = default;
  // UI thread: the windows that receive the reports (none: they are dropped).
  void SetWindows(GateWindows* windows) { windows_ = windows; }

  void ShowCounts(int64_t should, int64_t arrive, int64_t noArrive, int64_t localArrive) override;
  void ShowArriveCounts(int64_t arrive, int64_t noArrive) override;
  void UpdateCurrentImg(const std::string& image) override;
  void InitImagePath() override;
  void SetLayout(int index, const std::string& congressName, const std::string& agendaName) override;
  void RefreshAttendeeList() override;
  void ShowCardTable(const std::vector<CardTableRow>& rows, int64_t selectedRow, int64_t selectedColumn) override;
  void ShowError(const std::string& text) override;
  void ShowOffline(bool offline) override;
  void ShowStatusLine(const StatusLine& line) override;

 private:
  template <class F>
  void Post(F work);

  UiQueue context_;  // lives on the UI thread: posted work runs there
  QPointer<GateWindows> windows_;
};

}  // namespace qiv::ui
