// The card assignment window: the staff list from the conference server,
// issuing cards read at the virtual door to successive rows, the selection
// buttons, resetting, issuing left on with the window closed, and "清除卡号"
// sending one request per record in list order.
#include <QFont>
#include <QTableView>

#include <gtest/gtest.h>

#include <thread>

#include "ScriptedHttpServer.h"
#include "UiTestSupport.h"
#include "device/QIVDevice.h"

namespace qiv::test {
namespace {

QString Cell(ui::CardWindow* cards, int row, int column) {
  return cards->Table()->model()->index(row, column).data().toString();
}

QModelIndex Selected(ui::CardWindow* cards) { return cards->Table()->currentIndex(); }

class CardWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    door_ = std::make_unique<ChildProcess>(std::vector<std::string>{(BinaryDir() / "tools/door-sim/qiv-door-sim").string()});
    const std::optional<std::string> pty = door_->FirstLine(kStartLimit);
    ASSERT_TRUE(pty && pty->starts_with("/")) << door_->Errors();
    gate_ = std::make_unique<Gate>(GateConfig{.portName = *pty}, &conference_);
  }

  ui::CardWindow* Open() {
    Click(gate_->Main().Content(), "cardManagement");
    ui::CardWindow* cards = gate_->Windows().Cards();
    if (cards) WaitFor([&] { return cards->Table()->model()->rowCount() > 0; });
    return cards;
  }

  // One card read at the door; waits until the core has handled it.
  void Read(const std::string& bytes, const std::function<bool()>& done) {
    ASSERT_TRUE(door_->WriteLine("in " + bytes));
    ASSERT_TRUE(WaitFor(done)) << "the read of " << bytes << " was not assigned";
  }

  std::string CoreCard(size_t row) {
    const auto held = gate_->Station().Cache().Lock();
    return gate_->Station().Events().Cards().ALLStaffinfo.at(row).St_ViceCardNum;
  }

  ConferenceServer conference_;
  std::unique_ptr<ChildProcess> door_;
  std::unique_ptr<Gate> gate_;
};

TEST_F(CardWindowTest, IssuesCardsReadAtTheDoorToSuccessiveRows) {
  ui::CardWindow* cards = Open();
  ASSERT_NE(cards, nullptr);
  ASSERT_EQ(cards->Table()->model()->rowCount(), 320);
  EXPECT_EQ(Cell(cards, 0, 0), "0001");
  EXPECT_EQ(Cell(cards, 0, 1), "秦梓");
  EXPECT_TRUE(cards->Table()->model()->index(0, 1).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(cards->Table()->model()->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_EQ(Cell(cards, 0, 4), "f42c89007e");
  EXPECT_EQ(cards->Table()->model()->index(0, 4).data(Qt::TextAlignmentRole).toInt(), int{Qt::AlignCenter});

  const size_t inits = door_->CountInOutput("recv init");
  Click(cards, "startIssuing");
  EXPECT_TRUE(door_->WaitForOutput("recv init", kEventLimit, inits + 1)) << "the door was not opened";
  EXPECT_EQ(Selected(cards), cards->Table()->model()->index(0, 4));

  // Three cards at the door go to rows 0, 1 and 2.
  Read("A1A1A1A1", [&] { return Cell(cards, 0, 4) == "a1a1a1a17e"; });
  Read("B2B2B2B2", [&] { return Cell(cards, 1, 4) == "b2b2b2b27e"; });
  Read("C3C3C3C3", [&] { return Cell(cards, 2, 4) == "c3c3c3c37e"; });
  EXPECT_TRUE(WaitFor([&] { return Selected(cards) == cards->Table()->model()->index(3, 4); }));
  // One card read three times at once (the door's own filter drops repeats
  // within 5 s, so the reads go straight to the dispatcher): three more rows.
  device::SeatChangeEventArg read;
  read.Value_ExtraStr = "d4d4d4d47e";
  read.Value_ExtraInt = device::kDirectionIn;
  std::thread doorThread([&] {
    gate_->Station().Events().OnDeviceEventHandler(device::kSourceDoor, device::kTypeDoorCard, {read, read, read});
  });
  doorThread.join();
  EXPECT_TRUE(WaitFor([&] { return Selected(cards) == cards->Table()->model()->index(6, 4); }));
  for (int row = 3; row < 6; ++row) EXPECT_EQ(Cell(cards, row, 4), "d4d4d4d47e") << row;
  Screenshot(cards, "card-window");
  gate_->Station().Events().Cards().WaitSent();
  EXPECT_EQ(conference_.CardNumber("st0001"), "a1a1a1a17e");
  EXPECT_EQ(conference_.CardNumber("st0003"), "c3c3c3c37e");
  EXPECT_EQ(conference_.CardNumber("st0006"), "d4d4d4d47e");

  Click(cards, "moveUp");
  EXPECT_EQ(Selected(cards).row(), 5);
  Click(cards, "resetCard");
  EXPECT_EQ(Cell(cards, 5, 4), "");
  gate_->Station().Events().Cards().WaitSent();
  EXPECT_EQ(conference_.CardNumber("st0006"), "");
  Click(cards, "moveDown");
  EXPECT_EQ(Selected(cards), cards->Table()->model()->index(6, 4));

  // Issuing stays on with the window closed: a read goes to the staff list,
  // even the card of an attendee of the loaded agenda, who is not checked in.
  ASSERT_TRUE(gate_->Station().Api().GetAgenda(""));
  cards->close();
  Settle();
  Read("F42C8900", [&] { return CoreCard(6) == "f42c89007e"; });
  {
    EXPECT_EQ(gate_->Station().Cache().Lock()->GetAgendaPersonByID("ap0001")->AP_CheckState, 0);
  }

  // A new window shows the server's list again; "结束发卡" ends issuing and closes the door.
  cards = Open();
  ASSERT_NE(cards, nullptr);
  EXPECT_EQ(Cell(cards, 6, 4), "f42c89007e");
  Click(cards, "endIssuing");
  EXPECT_FALSE(gate_->Station().Events().Cards().IsStartCard);
}

TEST_F(CardWindowTest, SelectionStopsAtTheEnds) {
  ui::CardWindow* cards = Open();
  ASSERT_NE(cards, nullptr);
  gate_->Actions().SelectCard({0, 1});
  ASSERT_TRUE(WaitFor([&] { return Selected(cards).row() == 0; }));
  Click(cards, "moveUp");
  EXPECT_EQ(Selected(cards), cards->Table()->model()->index(0, 1));
  gate_->Actions().SelectCard({319, 0});
  ASSERT_TRUE(WaitFor([&] { return Selected(cards).row() == 319; }));
  Click(cards, "moveDown");
  EXPECT_EQ(Selected(cards), cards->Table()->model()->index(319, 0));

  // Issuing at the last row: its card is assigned, the selection leaves the
  // list, and one card too many overwrites nobody's card.
  device::SeatChangeEventArg read;
  read.Value_ExtraInt = device::kDirectionIn;
  Click(cards, "startIssuing");
  gate_->Actions().SelectCard({319, 4});
  ASSERT_TRUE(WaitFor([&] { return Selected(cards) == cards->Table()->model()->index(319, 4); }));
  for (const char* card : {"e5e5e5e57e", "f6f6f6f67e"}) {
    read.Value_ExtraStr = card;
    std::thread doorThread([&] {
      gate_->Station().Events().OnDeviceEventHandler(device::kSourceDoor, device::kTypeDoorCard, {read});
    });
    doorThread.join();
  }
  EXPECT_TRUE(WaitFor([&] { return !Selected(cards).isValid(); })) << "the last row stays selected";
  EXPECT_EQ(Cell(cards, 319, 4), "e5e5e5e57e");
  gate_->Station().Events().Cards().WaitSent();
  EXPECT_EQ(conference_.CardNumber("st0320"), "e5e5e5e57e");
}

// "清除卡号": one request per staff record, in list order, each with an empty card number.
TEST(CardWindowClear, OneRequestPerRecordInListOrder) {
  constexpr int kStaff = 50;
  model::Json list = model::Json::array();
  for (int i = 0; i < kStaff; ++i)
    list.push_back({{"ID", "st" + std::to_string(i)}, {"St_Name", "n" + std::to_string(i)},
                    {"St_ViceCardNum", "c" + std::to_string(i)}, {"St_ViceCardNumA", "a"}, {"St_ViceCardNumB", "b"}});
  ScriptedHttpServer api([&](const RecordedRequest& r) {
    if (r.target.ends_with("getStaffViewNoPage")) return ScriptedResponse{200, model::Json{{"list", list}}.dump()};
    return ScriptedResponse{200, "{}"};
  });
  Gate gate({.apiPort = api.port()}, nullptr);
  Click(gate.Main().Content(), "cardManagement");
  ui::CardWindow* cards = gate.Windows().Cards();
  ASSERT_TRUE(WaitFor([&] { return cards->Table()->model()->rowCount() == kStaff; }));
  Click(cards, "clearCards");
  gate.Station().Events().Cards().WaitSent();
  std::vector<std::string> sent;
  for (const RecordedRequest& r : api.Requests())
    if (r.target.ends_with("clearCardNum")) sent.push_back(r.body);
  ASSERT_EQ(sent.size(), static_cast<size_t>(kStaff));
  for (int i = 0; i < kStaff; ++i)
    EXPECT_EQ(sent[i], "{\"id\":\"st" + std::to_string(i) + "\",\"st_vicecardnum\":\"\",\"st_vicecardnuma\":\"a\","
                                                            "\"st_vicecardnumb\":\"b\"}");
  EXPECT_TRUE(WaitFor([&] { return Cell(cards, kStaff - 1, 4).isEmpty(); }));
}

}  // namespace
}  // namespace qiv::test
