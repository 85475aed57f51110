// The server window against MariaDB (the congress tree) and the reference
// conference server (the agenda load): the tree with every branch open, the
// selection lines, the warning for no node or a congress, and starting and
// leaving the meeting.
#include <QLabel>
#include <QTest>
#include <QTableView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "MariaDb.h"
#include "UiTestSupport.h"

namespace qiv::test {
namespace {

// Drives the server layout from a seeded database through one long scenario: refused starts, a
// started meeting, the way back to the tree and a restart. Tree nodes are addressed by a joined
// key of ID, name and level, where level 1 is a congress and 2 an agenda. The helpers look the
// tree up again on each call, because switching layouts replaces it. The steps build on each
// other, since the selection made in one decides what the next press does.
constexpr const char* kCongress = "co-demo-2025|第十四届人民代表大会第三次会议|1";
constexpr const char* kAgenda = "ag-demo-1|开幕大会|2";
constexpr const char* kEmptyCongress = "co-empty|筹备会议|1";

class ServerWindowTest : public ::testing::Test {
 protected:
  // The schema has to exist before the seed, and both before the extra row. The gate is built last
  // so that all the rows are in place when it reads the tree.
  void SetUp() override {
    db_.ExecuteFile(SourceDir() / "tools/conference-server/schema.sql");
    db_.ExecuteFile(SourceDir() / "tools/conference-server/seed.sql");
    // This congress gets no agendas, which gives a top-level node without children. Its key ends
    // in 1 although Co_Serial is 2, so the last part of a key is the level and not the serial.
    db_.Execute("INSERT INTO dbcongress.T_Congress (Co_ID, Co_Name, Co_Serial) VALUES ('co-empty', '筹备会议', 2);");
    gate_ = std::make_unique<Gate>(
        GateConfig{.isServer = true,
                   .databasePort = db_.port(),
                   .extra = std::string("Username = ") + MariaDb::kUser + "\nPassword = " + MariaDb::kPassword + "\n",
                   .caFile = db_.CaFile()},
        &conference_);
  }

  QTreeWidget* Tree() { return Find<QTreeWidget>(gate_->Main().Content(), "congressTree"); }

  // Walks the whole tree and compares the full key stored under Qt::UserRole. Null means either no
  // tree or no such node. Do not keep the result across a layout change, as the item goes with its
  // tree.
  QTreeWidgetItem* Item(const std::string& uid) {
    QTreeWidget* tree = Tree();
    if (!tree) return nullptr;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      if ((*it)->data(0, Qt::UserRole).toString().toStdString() == uid) return *it;
    return nullptr;
  }

  void Select(const std::string& uid) {
    QTreeWidgetItem* item = Item(uid);
    // A fatal assertion only leaves this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_NE(item, nullptr) << uid;
    Tree()->setCurrentItem(item);
    Settle();
  }

  // Presses "开始会议" and tells whether the warning came up.
  bool StartMeetingWarns() {
    Click(gate_->Main().Content(), "startMeeting");
    // Looked up once, without waiting, so the warning has to be up when the click returns. A
    // warning left from an earlier press would count too, which is why callers close it or wait
    // for it to go before pressing again.
    QWidget* warning = TopLevel("notice", "警告");
    const bool warned = warning != nullptr;
    if (warned) {
      EXPECT_EQ(warning->findChild<QLabel*>()->text(), QString("请选择一个日程!"));
      EXPECT_EQ(warning->size(), QSize(200, 100));
    }
    return warned;
  }

  void ExpectOpenTree() {
    ASSERT_NE(Tree(), nullptr);
    // The nodes may arrive after the layout is shown, so this polls for the first one before the
    // exact count is checked.
    ASSERT_TRUE(WaitFor([&] { return Tree() && Tree()->topLevelItemCount() > 0; })) << "the tree stays empty";
    ASSERT_EQ(Tree()->topLevelItemCount(), 2);
    QTreeWidgetItem* congress = Item(kCongress);
    ASSERT_NE(congress, nullptr);
    EXPECT_EQ(congress->text(0), QString("第十四届人民代表大会第三次会议"));
    EXPECT_TRUE(congress->isExpanded());
    ASSERT_EQ(congress->childCount(), 2);
    EXPECT_EQ(congress->child(0)->text(0), QString("开幕大会"));
    EXPECT_EQ(congress->child(1)->text(0), QString("第二次全体会议"));
    ASSERT_NE(Item(kEmptyCongress), nullptr);
    EXPECT_EQ(Item(kEmptyCongress)->childCount(), 0);
  }

  MariaDb db_;
  ConferenceServer conference_;
  // Declared last and therefore destroyed first, while the database and the conference server it
  // uses still exist.
  std::unique_ptr<Gate> gate_;
};

TEST_F(ServerWindowTest, TreeWarningsAndTheMeetingStartedAndLeft) {
  ASSERT_NO_FATAL_FAILURE(ExpectOpenTree());
  Screenshot(&gate_->Main(), "server-layout");
  Click(gate_->Main().Content(), "cardManagement");
  ASSERT_NE(gate_->Windows().Cards(), nullptr);
  // The card rows are polled for as well, since the window can be there before its table is
  // filled.
  EXPECT_TRUE(WaitFor([&] { return gate_->Windows().Cards()->Table()->model()->rowCount() == 320; }));
  gate_->Windows().Cards()->close();

  // No node ever selected, a congress, a congress without agendas: the warning only.
  EXPECT_TRUE(StartMeetingWarns());
  Screenshot(TopLevel("notice", "警告"), "notice-warning");
  EXPECT_TRUE(WaitFor([] { return TopLevel("notice", "警告") == nullptr; }, 5s)) << "the warning stays";
  testing::internal::CaptureStdout();
  // Selecting the agenda first gives the next selection something to unselect, so both kinds of
  // output line can be checked.
  ASSERT_NO_FATAL_FAILURE(Select(kAgenda));
  ASSERT_NO_FATAL_FAILURE(Select(kCongress));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(std::string("Tree node selected: ") + kAgenda + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("Tree node unselected: ") + kAgenda + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("Tree node selected: ") + kCongress + "\n"), std::string::npos) << out;
  // The level is the last part of the selected key: "1" from the congress key, which is why the
  // next press only warns.
  EXPECT_EQ(gate_->Actions().CurrentSelectLevel(), "1");
  EXPECT_TRUE(StartMeetingWarns());
  CloseDialogs();
  ASSERT_NO_FATAL_FAILURE(Select(kEmptyCongress));
  EXPECT_TRUE(StartMeetingWarns());
  CloseDialogs();
  EXPECT_NE(Tree(), nullptr) << "the server layout was replaced";

  // An agenda: the report layout with the conference server's current agenda.
  ASSERT_NO_FATAL_FAILURE(Select(kAgenda));
  // The agenda ID is the first part of the key, so "ag-demo-1|开幕大会|2" gives "ag-demo-1".
  EXPECT_EQ(gate_->Actions().CurrentSelectAgendaID(), "ag-demo-1");
  EXPECT_FALSE(StartMeetingWarns());
  ASSERT_TRUE(WaitFor([&] { return gate_->Windows().Report() != nullptr; }));
  EXPECT_EQ(Find<QLabel>(gate_->Main().Content(), "congress")->text(), QString("第十四届人民代表大会第三次会议"));
  EXPECT_EQ(Find<QLabel>(gate_->Main().Content(), "agenda")->text(), QString("开幕大会"));
  // The figures can come later than the layout itself, so the label is polled until it has text.
  EXPECT_TRUE(WaitFor([&] { return !Find<QLabel>(gate_->Main().Content(), "valueShould")->text().isEmpty(); }));

  // "退出会议" on the server gate: back to a freshly read, open tree.
  Click(gate_->Main().Content(), "leaveMeeting");
  // The tree is absent while the report layout is shown, so finding one again marks the switch
  // back; its nodes are awaited separately.
  ASSERT_TRUE(WaitFor([&] { return Tree() != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(ExpectOpenTree());
  EXPECT_TRUE(gate_->events.empty()) << "the station was ended";

  // The selection outlives the layout: "开始会议" restarts the same agenda.
  EXPECT_FALSE(StartMeetingWarns());
  EXPECT_TRUE(WaitFor([&] { return gate_->Windows().Report() != nullptr; }));
  Click(gate_->Main().Content(), "leaveMeeting");
  EXPECT_TRUE(WaitFor([&] { return Tree() != nullptr; }));
}

}  // namespace
}  // namespace qiv::test
