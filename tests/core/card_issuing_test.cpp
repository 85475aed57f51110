// The card assignment buttons on the issuing state.
#include <gtest/gtest.h>

#include "DispatcherFixture.h"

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
  EXPECT_THAT(staffUpdates, ElementsAre("s1="));
  EXPECT_EQ(view.table.at(0).St_ViceCardNum, "c0");
  EXPECT_EQ(view.table.at(1).St_ViceCardNum, "");

  cards.ClearAllCards();
  EXPECT_THAT(staffUpdates, ElementsAre("s1=", "s0=", "s1=", "s2="));
  EXPECT_EQ(view.selectedRow, 1);

  cards.Select({7, 4});  // outside the list: reset sends nothing
  cards.ResetCurrentCard();
  EXPECT_EQ(staffUpdates.size(), 4u);
}

}  // namespace
}  // namespace qiv::core::test
