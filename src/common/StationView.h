// StationView: what the core asks of the windows. The core calls these from
// any thread, often while it holds the state lock; an implementation copies
// the values and posts the work to its UI thread, and never makes the caller
// wait for the UI thread. The headless station uses NullView.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qiv {

// What the window's status line shows: each link "up", "down" or "unused",
// the door "open", "closed" or "fault", the check-ins not yet delivered and
// the station's overall state ("ok", "degraded", "down").
struct StatusLine {
  std::string conferenceServer, serverGate, database, door, status;
  size_t pending = 0;
  friend bool operator==(const StatusLine&, const StatusLine&) = default;
};

// One row of the card assignment table, columns in display order.
struct CardTableRow {
  std::string St_Num, St_Name, Ca_Name, Gr_Name, St_ViceCardNum, St_ViceCardNumA, St_ViceCardNumB;
};

class StationView {
 public:
  virtual ~StationView() = default;

  // The four counters of the report layout ("应 到", "实 到", "未 到", "本机报到").
  virtual void ShowCounts(int64_t /*should*/, int64_t /*arrive*/, int64_t /*noArrive*/, int64_t /*localArrive*/) {}
  // Only the arrived and absent labels (counts relayed by the conference server).
  virtual void ShowArriveCounts(int64_t /*arrive*/, int64_t /*noArrive*/) {}
  // A photo (path relative to the local photo directory) enters the photo strip.
  virtual void UpdateCurrentImg(const std::string& /*image*/) {}
  // The photo strip goes back to its empty pictures.
  virtual void InitImagePath() {}
  // Layout switch: 0 idle titled "报到门系统", 1 idle with congress and agenda names,
  // 2 report layout, 3 server layout.
  virtual void SetLayout(int /*index*/, const std::string& /*congressName*/, const std::string& /*agendaName*/) {}
  virtual void RefreshMainView() {}
  // The attendee list window (if open) reloads its table from the cache.
  virtual void RefreshAttendeeList() {}
  // The card assignment table (if open) shows these rows, selects the cell
  // (row, column) and scrolls to it.
  virtual void ShowCardTable(const std::vector<CardTableRow>& /*rows*/, int64_t /*selectedRow*/, int64_t /*selectedColumn*/) {}
  // A failure the operator must know about (a card number or manual check-in
  // that did not reach the conference server): the window's error dialog.
  virtual void ShowError(const std::string& /*text*/) {}
  // The meeting runs from the saved copy while the conference server cannot
  // be reached (true), or the server is back (false).
  virtual void ShowOffline(bool /*offline*/) {}
  // The status line changed.
  virtual void ShowStatusLine(const StatusLine& /*line*/) {}
};

// A view that shows nothing (headless station, tests).
class NullView final : public StationView {};

}  // namespace qiv
