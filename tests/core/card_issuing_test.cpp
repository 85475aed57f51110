// The card assignment buttons on the issuing state.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "DispatcherFixture.h"
#include "SilentServer.h"
#include "dal/ConferenceApi.h"

namespace qiv::core::test {
namespace {

using ::testing::ElementsAre;

TEST_F(DispatcherTest, CardButtonsMoveResetAndClear) {
  std::vector<model::T_Staff> staff(3);
  for (size_t i = 0; i < staff.size(); ++i) {
    staff[i].ID = "s" + std::to_string(i);
    staff[i].St_ViceCardNum = "c" + std::to_string(i);
  }
  auto& cards = dispatcher.Cards();
  cards.SetStaff(staff);
  cards.MoveUp();  // at row 0: stays
  EXPECT_EQ(cards.CurrentSCID, (CardIssuing::Cell{0, 0}));
  cards.MoveDown();
  cards.MoveDown();
  cards.MoveDown();  // at the last row: stays
  EXPECT_EQ(cards.CurrentSCID, (CardIssuing::Cell{2, CardIssuing::kCardColumn}));
  cards.MoveUp();
  EXPECT_EQ(view.selectedRow, 1);

  cards.ResetCurrentCard();
  SentCards();
  EXPECT_THAT(staffUpdates, ElementsAre("s1="));
  EXPECT_EQ(view.table.at(0).St_ViceCardNum, "c0");
  EXPECT_EQ(view.table.at(1).St_ViceCardNum, "");

  cards.ClearAllCards();
  SentCards();
  EXPECT_THAT(staffUpdates, ElementsAre("s1=", "s0=", "s1=", "s2="));
  EXPECT_EQ(view.selectedRow, 1);

  cards.Select({7, 4});  // outside the list: reset sends nothing
  cards.ResetCurrentCard();
  SentCards();
  EXPECT_EQ(staffUpdates.size(), 4u);
}

}  // namespace
}  // namespace qiv::core::test

namespace qiv::core::test {
namespace {

struct ErrorView final : StationView {
  std::mutex mu;
  std::vector<std::string> errors;
  void ShowError(const std::string& text) override {
    std::lock_guard lock(mu);
    errors.push_back(text);
  }
};

// "清除卡号" against a conference server that accepts and never answers: the
// button returns at once, the state lock stays free while the requests wait,
// and every failed request reaches the operator's error dialog.
TEST(CardIssuingRemote, ClearAllSendsOutsideTheStateLockAndReportsFailures) {
  qiv::test::SilentServer silent;
  qiv::test::TempDir dir;
  dir.Write("Config.ini", "[SeverData]\nServerIP = 127.0.0.1\n[Other]\nConnectTimeout = 0.3\nRequestTimeout = 0.3\n");
  localcache::LocalCache cache;
  ErrorView view;
  dal::ConferenceApi api(cache, view, dir.path(), silent.port());
  CardIssuing cards(cache, view, [&](const model::T_Staff& s) { return api.UpdateStaffInfo(s); });
  std::vector<model::T_Staff> staff(3);
  for (size_t i = 0; i < staff.size(); ++i) staff[i].St_Name = "代表" + std::to_string(i);
  cards.SetStaff(staff);

  const auto start = std::chrono::steady_clock::now();
  cards.ClearAllCards();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the first request is waiting now
  std::thread other([&] {
    EXPECT_TRUE(cache.TryLock().has_value());
  });
  other.join();

  cards.WaitSent();
  std::lock_guard lock(view.mu);
  ASSERT_EQ(view.errors.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(view.errors[i].find("代表" + std::to_string(i)), std::string::npos);
}

}  // namespace
}  // namespace qiv::core::test
