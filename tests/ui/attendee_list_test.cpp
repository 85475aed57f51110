// The attendee list window against the reference conference server: the
// roster's cells, "补报" / "销报" with their dialogs and the server's answer,
// the selection kept across openings, door check-ins shown, and the mend: a
// request that cannot reach the server gives the error dialog and changes
// nothing.
#include <QLabel>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

#include "UiTestSupport.h"
#include "device/QIVDevice.h"

namespace qiv::test {
namespace {

QString Cell(ui::AttendeeListWindow* list, int row, int column) {
  return list->Table()->model()->index(row, column).data().toString();
}

// Scrolls first, because a row out of view has its rectangle outside the visible area. The click
// goes to the viewport, since visualRect gives viewport coordinates.
void ClickCell(QTableView* table, int row, int column) {
  const QModelIndex index = table->model()->index(row, column);
  table->scrollTo(index);
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
  Settle();
}

// Find gives null for a name the current layout lacks, so this may be called only while the report
// layout is shown; LoadAgenda tests Report() first for that reason.
QString Value(Gate& gate, const char* name) { return Find<QLabel>(gate.Main().Content(), name)->text(); }

const QRegularExpression kTimeText("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$");

class AttendeeListTest : public ::testing::Test {
 protected:
  // The report layout of a running check-in with the demo roster loaded.
  void LoadAgenda() {
    ASSERT_TRUE(gate_.Station().Api().GetAgenda(""));
    gate_.Station().Lifecycle().SetCongressStatus(2);
    ASSERT_TRUE(WaitFor([&] { return gate_.Windows().Report() && !Value(gate_, "valueShould").isEmpty(); }));
  }

  ui::AttendeeListWindow* Open() {
    Click(gate_.Main().Content(), "attendeeManagement");
    return gate_.Windows().AttendeeList();
  }

  // Declared before gate_, which takes its address: the server is running when the gate is built
  // and outlives it at teardown.
  ConferenceServer conference_;
  Gate gate_{{}, &conference_};
};

TEST_F(AttendeeListTest, ManualCheckInAndOutOfTheSelectedAttendee) {
  ASSERT_NO_FATAL_FAILURE(LoadAgenda());
  const QString arrived = Value(gate_, "valueArrive");
  ui::AttendeeListWindow* list = Open();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Table()->model()->rowCount(), 320);
  EXPECT_EQ(Cell(list, 0, 0), "0001");
  EXPECT_EQ(Cell(list, 0, 1), "秦梓");
  EXPECT_EQ(Cell(list, 0, 2), "");
  EXPECT_EQ(Cell(list, 0, 3), "");
  EXPECT_EQ(Cell(list, 0, 4), "未签到");
  // Under the centred header labels.
  EXPECT_EQ(list->Table()->model()->index(0, 4).data(Qt::TextAlignmentRole).toInt(), int{Qt::AlignCenter});
  Screenshot(list, "attendee-list");

  // Nothing selected yet: the first attendee (ap0001, vote power 1).
  testing::internal::CaptureStdout();
  // Click returns only when the request it started has ended, so the answer's status and body are
  // already in the captured output.
  Click(list, "checkIn");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("响应状态码: 200\n响应体: "), std::string::npos) << out;
  EXPECT_EQ(ErrorDialogText(), "");
  EXPECT_EQ(Cell(list, 0, 4), "已签到");
  EXPECT_TRUE(kTimeText.match(Cell(list, 0, 2)).hasMatch()) << Cell(list, 0, 2).toStdString();
  EXPECT_EQ(conference_.CheckState("ap0001"), 1);
  // Compared with the count read before the click rather than with a fixed number, and waited for
  // because the label may change after Click has returned.
  ASSERT_TRUE(WaitFor([&] { return Value(gate_, "valueArrive") == QString::number(arrived.toInt() + 1); }));
  EXPECT_EQ(Value(gate_, "valueLocal"), "0");  // "本机报到" counts door check-ins only
  {
    // A manual check-in leaves the core's own records alone: ap0001 stays at 0 here although the
    // server already has 1. The block releases the lock before the next Click runs the event loop.
    const auto state = gate_.Station().Cache().Lock();
    EXPECT_TRUE(state->CArrivePersonsID.empty());
    EXPECT_TRUE(state->LastCardTime.empty());
    EXPECT_EQ(state->ALLAPinfo.at(0).AP_CheckState, 0);
  }

  Click(list, "checkIn");
  EXPECT_EQ(ErrorDialogText(), "已经报到");
  EXPECT_EQ(TopLevel("errorDialog")->parentWidget(), list);
  CloseDialogs();

  Click(list, "checkOut");
  EXPECT_EQ(Cell(list, 0, 4), "未签到");
  EXPECT_TRUE(kTimeText.match(Cell(list, 0, 3)).hasMatch());
  EXPECT_EQ(conference_.CheckState("ap0001"), 0);
  Click(list, "checkOut");
  EXPECT_EQ(ErrorDialogText(), "已经销报");
  CloseDialogs();

  // A selected cell is the row the buttons act on, and it outlives the window.
  ClickCell(list->Table(), 2, 1);
  Click(list, "checkIn");
  EXPECT_EQ(Cell(list, 2, 4), "已签到");
  EXPECT_EQ(conference_.CheckState("ap0003"), 1);
  list->close();
  Settle();
  list = Open();
  ASSERT_NE(list, nullptr);
  // Row 2 has to come back as the current row, not the fallback to row 0. The refusal after the
  // next click confirms that the new window acts on ap0003, which was checked in above.
  EXPECT_EQ(list->Table()->currentIndex().row(), 2);
  Click(list, "checkIn");
  EXPECT_EQ(ErrorDialogText(), "已经报到");
}

TEST_F(AttendeeListTest, DoorCheckInShowsWithoutAManualRefresh) {
  ASSERT_NO_FATAL_FAILURE(LoadAgenda());
  ui::AttendeeListWindow* list = Open();
  device::SeatChangeEventArg read;
  read.Value_ExtraStr = "f42c89007e";  // ap0001's card
  read.Value_ExtraInt = device::kDirectionIn;
  // The read comes from a thread other than the one running the windows. While join() blocks, no
  // events are processed here, so the handler must return without waiting for the windows; the
  // cell can change only once WaitFor runs the event loop.
  std::thread door(
      [&] { gate_.Station().Events().OnDeviceEventHandler(device::kSourceDoor, device::kTypeDoorCard, {read}); });
  door.join();
  EXPECT_TRUE(WaitFor([&] { return Cell(list, 0, 4) == "已签到"; }));
}

// No agenda is loaded, so there is no first row for the buttons to fall back on and both must ask
// for a selection.
TEST_F(AttendeeListTest, EmptyRosterAsksForASelection) {
  ui::AttendeeListWindow* list = Open();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Table()->model()->rowCount(), 0);
  for (const char* button : {"checkIn", "checkOut"}) {
    Click(list, button);
    EXPECT_EQ(ErrorDialogText(), "请先选择一行数据") << button;
    CloseDialogs();
  }
}

TEST_F(AttendeeListTest, ServerUnreachableGivesTheDialogAndNoLocalChange) {
  ASSERT_NO_FATAL_FAILURE(LoadAgenda());
  const QString arrived = Value(gate_, "valueArrive");
  ui::AttendeeListWindow* list = Open();
  // Stopped only after the agenda is loaded and the list is open, so that the check-in request is
  // what fails.
  conference_.Stop();
  Click(list, "checkIn");
  ASSERT_TRUE(WaitFor([] { return !ErrorDialogText().isEmpty(); }));
  EXPECT_TRUE(ErrorDialogText().startsWith("请求错误: ")) << ErrorDialogText().toStdString();
  Screenshot(TopLevel("errorDialog"), "error-dialog");
  EXPECT_EQ(Cell(list, 0, 4), "未签到");
  EXPECT_EQ(Cell(list, 0, 2), "");
  {
    EXPECT_EQ(gate_.Station().Cache().Lock()->GetAgendaPersonByID("ap0001")->AP_CheckState, 0);
  }
  // Lets updates already posted take effect first; otherwise an unwanted change of the count could
  // still be queued when the comparison is made.
  Settle();
  EXPECT_EQ(Value(gate_, "valueArrive"), arrived);
  EXPECT_TRUE(gate_.Main().isVisible());
}

}  // namespace
}  // namespace qiv::test
