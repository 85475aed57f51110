// The door branch of the dispatcher: check-in and check-out, the 5-second
// repeat filter, issuing mode, the simulated read and the guard semantics.
#include <gtest/gtest.h>

#include <thread>

#include "DispatcherFixture.h"

namespace qiv::core::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(DispatcherTest, CardCheckInAppliesEverything) {
  ::testing::internal::CaptureStdout();
  Door("aa7e");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("aa7e\n"), std::string::npos);

  auto a = Person("A");
  EXPECT_EQ(a->AP_CheckState, 1);
  EXPECT_EQ(a->AP_CheckInTime, clock.Now());
  EXPECT_EQ(cache.Lock()->ALLAPinfo.at(0).AP_CheckState, 1);
  EXPECT_EQ(cache.Lock()->Currentreportper, a);
  EXPECT_EQ(cache.Lock()->CurrentPerson, a);
  EXPECT_THAT(cache.Lock()->CArrivePersonsID, ElementsAre("A"));
  EXPECT_THAT(view.counts, ElementsAre(2, 1, 1, 1));
  EXPECT_THAT(view.images, ElementsAre("img/A.jpg"));
  EXPECT_EQ(screenRuns, 1);
  EXPECT_THAT(sender.sent, ElementsAre("in:A"));
}

TEST_F(DispatcherTest, RepeatFilterIsStrictlyLessThanFiveSeconds) {
  struct Case {
    double after;
    bool accepted;
  } cases[] = {{0, false}, {4.9, false}, {4.999999999, false}, {5.0, true}, {6.0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    cache.Lock()->LastCardTime.clear();
    sender.sent.clear();
    Door("aa7e");
    Advance(c.after);
    Door("aa7e");
    EXPECT_EQ(sender.sent.size(), c.accepted ? 2u : 1u);
  }
}

// The repeat rule is elapsed time: a step of the station's clock neither keeps
// a card out nor lets it in early; the check-in time is the wall clock's.
TEST_F(DispatcherTest, RepeatFilterIgnoresStepsOfTheWallClock) {
  const Time start = clock.Now();
  Door("aa7e");
  clock.Set(start.Add(-std::chrono::hours(3)));  // set back by hand or by a time service
  Advance(5);
  Door("aa7e");
  EXPECT_THAT(sender.sent, ElementsAre("in:A", "in:A"));
  Door("bb7e");
  clock.Set(clock.Now().Add(std::chrono::hours(3)));
  Door("bb7e");
  EXPECT_THAT(sender.sent, ElementsAre("in:A", "in:A", "in:B"));
  EXPECT_EQ(Person("B")->AP_CheckInTime, start.Add(-std::chrono::hours(3)).Add(std::chrono::seconds(5)));
}

// A rogue door sending ever new card numbers: reads older than the repeat
// window are forgotten, while the rule still holds for the recent ones.
TEST_F(DispatcherTest, RepeatMapKeepsOnlyRecentReads) {
  for (int i = 0; i < 2000; ++i) {
    Door("f" + std::to_string(i) + "7e");
    Advance(0.01);
  }
  Door("aa7e");
  Advance(5.5);  // 20 s after the first read, 5.5 s after the last
  Door("ff7e");
  EXPECT_EQ(cache.Lock()->LastCardTime.size(), 1u);
  Advance(1);
  Door("ff7e");
  EXPECT_THAT(sender.sent, ElementsAre("in:A")) << "a read within the window was let through";
}

TEST_F(DispatcherTest, ReadAgainLaterReportsAgainButKeepsFirstTime) {
  const Time first = clock.Now();
  Door("aa7e");
  Advance(6);
  Door("aa7e");
  EXPECT_EQ(Person("A")->AP_CheckInTime, first);
  EXPECT_THAT(sender.sent, ElementsAre("in:A", "in:A"));
  EXPECT_THAT(view.images, ElementsAre("img/A.jpg", "img/A.jpg"));
  EXPECT_EQ(screenRuns, 2);
  EXPECT_THAT(cache.Lock()->CArrivePersonsID, ElementsAre("A"));
}

TEST_F(DispatcherTest, FilteredCardEndsTheRestOfTheList) {
  Door("bb7e");
  Advance(2);
  Door({Read("aa7e"), Read("bb7e"), Read("cc7e")});
  EXPECT_THAT(sender.sent, ElementsAre("in:B", "in:A"));
  EXPECT_EQ(Person("C")->AP_CheckState, 0);
  EXPECT_FALSE(cache.Lock()->LastCardTime.contains("cc7e"));
}

TEST_F(DispatcherTest, UnknownCardIsFilteredOnItsSecondRead) {
  Door("0000ff7e");
  EXPECT_TRUE(cache.Lock()->LastCardTime.contains("0000ff7e"));
  Advance(3);
  Door({Read("0000ff7e"), Read("aa7e")});
  EXPECT_THAT(sender.sent, IsEmpty());
  EXPECT_EQ(Person("A")->AP_CheckState, 0);
}

TEST_F(DispatcherTest, VotePowerZeroChecksInWithoutCounting) {
  Door("cc7e");
  auto c = Person("C");
  EXPECT_EQ(c->AP_CheckState, 1);
  EXPECT_EQ(c->AP_CheckInTime, clock.Now());
  EXPECT_THAT(sender.sent, ElementsAre("in:C"));
  EXPECT_THAT(view.counts, ElementsAre(2, 0, 2, 0));
  EXPECT_THAT(cache.Lock()->CArrivePersonsID, IsEmpty());
}

TEST_F(DispatcherTest, CheckOutWithoutCheckIn) {
  Door("bb7e", device::kDirectionOut);
  auto b = Person("B");
  EXPECT_EQ(b->AP_CheckState, 0);
  EXPECT_EQ(b->AP_CheckOutTime, clock.Now());
  EXPECT_TRUE(b->AP_CheckInTime.IsZero());
  EXPECT_THAT(view.images, ElementsAre("img/B.jpg"));
  EXPECT_THAT(sender.sent, ElementsAre("out:B"));
  EXPECT_EQ(cache.Lock()->CurrentPerson, b);
}

TEST_F(DispatcherTest, CheckOutAfterCheckInLeavesTheCopyCheckedIn) {
  Door("aa7e");
  Advance(6);
  Door("aa7e", device::kDirectionOut);
  EXPECT_EQ(Person("A")->AP_CheckState, 0);
  EXPECT_EQ(cache.Lock()->ALLAPinfo.at(0).AP_CheckState, 1);
  EXPECT_THAT(cache.Lock()->CArrivePersonsID, IsEmpty());
  EXPECT_THAT(view.counts, ElementsAre(2, 0, 2, 0));
  EXPECT_THAT(sender.sent, ElementsAre("in:A", "out:A"));
}

TEST_F(DispatcherTest, EventsThatAreNotCardReadsChangeNothing) {
  struct Case {
    const char* name;
    device::EventArgSource source;
    device::EventArgType type;
    device::SeatChangeEventArg ev;
  } cases[] = {
      {"door status type", device::kSourceDoor, device::kTypeDoorStatus, Read("aa7e")},
      {"unknown source", 1, device::kTypeDoorCard, Read("aa7e")},
      {"empty card (pass frame)", device::kSourceDoor, device::kTypeDoorCard, Read("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dispatcher.OnDeviceEventHandler(c.source, c.type, {c.ev});
    EXPECT_THAT(sender.sent, IsEmpty());
    EXPECT_THAT(cache.Lock()->LastCardTime, IsEmpty());
  }
  // A read without direction is remembered for the filter but applies nothing.
  Door("aa7e", 0);
  EXPECT_TRUE(cache.Lock()->LastCardTime.contains("aa7e"));
  EXPECT_EQ(Person("A")->AP_CheckState, 0);
  EXPECT_THAT(sender.sent, IsEmpty());
}

TEST_F(DispatcherTest, IssuingModeAssignsEveryReadToTheNextRow) {
  std::vector<model::T_Staff> staff(4);
  for (size_t i = 0; i < staff.size(); ++i) staff[i].ID = "s" + std::to_string(i);
  dispatcher.Cards().SetStaff(staff);
  dispatcher.Cards().StartIssuing();
  for (int i = 0; i < 3; ++i) Door("dd7e");  // the same card, within a second
  SentCards();
  EXPECT_THAT(staffUpdates, ElementsAre("s0=dd7e", "s1=dd7e", "s2=dd7e"));
  EXPECT_EQ(view.selectedRow, 3);
  EXPECT_EQ(view.selectedColumn, CardIssuing::kCardColumn);
  EXPECT_EQ(view.table.at(2).St_ViceCardNum, "dd7e");
  EXPECT_EQ(view.table.at(3).St_ViceCardNum, "");
  EXPECT_THAT(sender.sent, IsEmpty());
  EXPECT_THAT(cache.Lock()->LastCardTime, IsEmpty());

  Door("ee7e");  // the last row: assigned, the selection leaves the list
  Door("ff7e");  // one card too many: nobody's card is overwritten
  SentCards();
  EXPECT_THAT(staffUpdates, ElementsAre("s0=dd7e", "s1=dd7e", "s2=dd7e", "s3=ee7e"));
  EXPECT_EQ(view.selectedRow, 4);
  EXPECT_EQ(view.table.at(3).St_ViceCardNum, "ee7e");
  dispatcher.Cards().MoveDown();  // nothing below the end of the list
  EXPECT_EQ(view.selectedRow, 4);
  dispatcher.Cards().MoveUp();  // back to the last person, who can be issued again
  Door("ab7e");
  SentCards();
  EXPECT_EQ(staffUpdates.back(), "s3=ab7e");
  EXPECT_THAT(sender.sent, IsEmpty());

  dispatcher.Cards().EndIssuing();
  Door("aa7e");
  EXPECT_THAT(sender.sent, ElementsAre("in:A"));
}

TEST_F(DispatcherTest, IssuingWithASelectionOutsideTheListChangesNothing) {
  dispatcher.Cards().SetStaff({model::T_Staff{}});
  dispatcher.Cards().StartIssuing();
  dispatcher.Cards().Select({5, 4});
  Door("dd7e");
  SentCards();
  EXPECT_THAT(staffUpdates, IsEmpty());
  EXPECT_THAT(sender.sent, IsEmpty());
}

TEST_F(DispatcherTest, TestCardCyclesThroughTheFixedList) {
  cache.Lock().ReplaceRoster({Attendee("P1", "123"), Attendee("P2", "234"), Attendee("P3", "345")});
  for (int i = 0; i < 4; ++i) {
    dispatcher.TestCard();
    Advance(6);
  }
  EXPECT_THAT(sender.sent, ElementsAre("in:P1", "in:P2", "in:P1", "in:P2"));
}

// A failure in the dispatcher's own steps ends the list and releases the lock;
// a failure inside an operation it calls is logged under that operation's name
// and the dispatcher goes on.
TEST_F(DispatcherTest, GuardSemantics) {
  struct ThrowingSender final : RecordingSender {
    void SendToServerPersonCheckIn(const std::string&, Reported = {}) override { throw std::runtime_error("link down"); }
  } throwing;
  Dispatcher failing(cache, view, throwing, clock, hooks);
  {
    Log::Capture log;
    failing.OnDeviceEventHandler(device::kSourceDoor, device::kTypeDoorCard, {Read("aa7e"), Read("bb7e")});
    EXPECT_NE(log.Text().find("OnDeviceEventHandler:link down"), std::string::npos);
  }
  EXPECT_EQ(Person("A")->AP_CheckState, 1);
  EXPECT_EQ(Person("B")->AP_CheckState, 0);
  std::thread other([&] {
    EXPECT_TRUE(cache.TryLock().has_value());
  });
  other.join();

  DispatcherHooks badScreen{[](const auto&) { throw std::runtime_error("no screen"); }, {}};
  Dispatcher withBadScreen(cache, view, sender, clock, badScreen);
  Log::Capture log;
  withBadScreen.OnDeviceEventHandler(device::kSourceDoor, device::kTypeDoorCard, {Read("bb7e")});
  EXPECT_NE(log.Text().find("RefrushData:no screen"), std::string::npos);
  EXPECT_THAT(sender.sent, ElementsAre("in:B"));
}

}  // namespace
}  // namespace qiv::core::test
