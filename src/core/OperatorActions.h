// OperatorActions: what the operator does in the windows, as calls into one
// station — the attendee list's manual check-in and check-out, the card
// assignment buttons, the server window's congress tree and meeting start and
// leave, the simulated door read. The windows only present and forward here.
//
// The selections (`CurrentAPID`, the tree selection) belong to the UI thread
// and outlive the windows; the calls marked "remote" reach the conference
// server or the database and are made off the UI thread, with what the UI
// thread read from the selections. Each operation takes the state lock only
// to copy what it needs or to apply its change, and never holds it across a
// remote call or while waiting for another thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Time.h"
#include "common/Tree.h"
#include "core/CardIssuing.h"
#include "core/TaskThread.h"

namespace qiv::core {

class Station;

// One attendee list row as copied from the roster.
struct AttendeeRow {
  std::string AP_CodeNum, St_Name;
  Time AP_CheckInTime, AP_CheckOutTime;
  int64_t AP_CheckState = 0;
};
inline constexpr int kAttendeeColumns = 5;
// The text of one cell: number, name, check-in and check-out time
// ("yyyy-MM-dd HH:mm:ss", empty for the zero time), "已签到" / "未签到".
std::string AttendeeCellText(const AttendeeRow& row, int column);

class OperatorActions {
 public:
  using Cell = CardIssuing::Cell;
  // Start: an agenda is selected; NoAgendaSelected: no node or a congress
  // selected (the warning); Ignored: any other level.
  enum class MeetingStart { Start, NoAgendaSelected, Ignored };

  explicit OperatorActions(Station& station, const Clock& clock = Clock::System());
  ~OperatorActions();  // joins the simulated-read thread
  OperatorActions(const OperatorActions&) = delete;
  OperatorActions& operator=(const OperatorActions&) = delete;

  // Attendee list: the roster in order, and the selected cell.
  std::vector<AttendeeRow> AttendeeRows() const;
  Cell CurrentAPID;
  // Remote: "补报" / "销报" on the selected row (CurrentAPID when pressed):
  // "" when done, else the text of the error dialog ("请先选择一行数据",
  // "已经报到", "已经销报", "请求错误: ..."). A request that does not reach
  // the server changes nothing locally; an accepted one is applied in turn
  // with the door's reads (after the event in progress).
  std::string ManualCheckIn(Cell selected);
  std::string ManualCheckOut(Cell selected);

  // Card assignment: the staff list is read each time the window opens
  // (remote; "" or the error); the buttons.
  std::string LoadStaff();
  void SelectCard(Cell cell);
  void StartIssuing();  // also opens the door
  void EndIssuing();    // also closes the door
  void MoveCardUp();
  void MoveCardDown();
  void ResetCard();
  void ClearCards();

  // Server window: the congress tree's data from the database (remote); the
  // selection handlers ("Tree node selected:" / "Tree node unselected:");
  // "开始会议" — what the selection starts, then the start of that agenda
  // (remote) — and "退出会议" (remote).
  TreeData::Map CongressTree();
  void TreeNodeSelected(const std::string& uid);
  void TreeNodeUnselected(const std::string& uid);
  MeetingStart MeetingToStart() const;
  void StartMeeting(const std::string& agendaId);
  void LeaveMeeting();
  const std::string& CurrentSelectAgendaID() const { return currentSelectAgendaID_; }
  const std::string& CurrentSelectLevel() const { return currentSelectLevel_; }

  // "test!!": one simulated door read, on a thread of its own.
  void TestCard();

 private:
  // Common steps of "补报" / "销报": the selected attendee's id, or the dialog text.
  std::string ManualCheck(bool checkIn, Cell selected);

  Station& station_;
  const Clock& clock_;
  std::string currentSelectAgendaID_;
  std::string currentSelectLevel_;
  TaskThread testReads_;
};

}  // namespace qiv::core
