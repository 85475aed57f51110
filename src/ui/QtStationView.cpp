/*
 * Passes each report of the station to the windows by posting a closure to the context's queue.
 * Arguments are captured by value, because the caller's references may be gone when the closure
 * runs.
 */
#include "ui/QtStationView.h"

#include "common/Out.h"

namespace qiv::ui {

// windows_ is tested when the work runs, not when it is posted: a report made before SetWindows
// still arrives if the queue gets to it afterwards, and one that finds no windows is dropped.
template <class F>
void QtStationView::Post(F work) {
  context_.Post([this, work = std::move(work)]() mutable {
    if (windows_) work(*windows_);
  });
}

void QtStationView::ShowCounts(int64_t should, int64_t arrive, int64_t noArrive, int64_t localArrive) {
  Post([=](GateWindows& w) { w.ShowCounts(should, arrive, noArrive, localArrive); });
}

void QtStationView::ShowArriveCounts(int64_t arrive, int64_t noArrive) {
  Post([=](GateWindows& w) { w.ShowArriveCounts(arrive, noArrive); });
}

void QtStationView::UpdateCurrentImg(const std::string& image) {
  OutLine(image);
  Post([image](GateWindows& w) { w.UpdateCurrentImg(image); });
}

void QtStationView::InitImagePath() {
  Post([](GateWindows& w) { w.InitImagePath(); });
}

void QtStationView::SetLayout(int index, const std::string& congressName, const std::string& agendaName) {
  Post([=](GateWindows& w) { w.SetLayout(index, congressName, agendaName); });
}

void QtStationView::RefreshAttendeeList() {
  Post([](GateWindows& w) { w.RefreshAttendeeList(); });
}

void QtStationView::ShowCardTable(const std::vector<CardTableRow>& rows, int64_t selectedRow, int64_t selectedColumn) {
  // mutable makes the captured rows non-const, so they can be moved into the window instead of
  // copied again.
  Post([rows, selectedRow, selectedColumn](GateWindows& w) mutable {
    w.ShowCardTable(std::move(rows), selectedRow, selectedColumn);
  });
}

void QtStationView::ShowError(const std::string& text) {
  Post([text](GateWindows& w) { w.ShowError(text); });
}

void QtStationView::ShowOffline(bool offline) {
  Post([offline](GateWindows& w) { w.ShowOffline(offline); });
}

void QtStationView::ShowStatusLine(const StatusLine& line) {
  Post([line](GateWindows& w) { w.ShowStatusLine(line); });
}

}  // namespace qiv::ui
