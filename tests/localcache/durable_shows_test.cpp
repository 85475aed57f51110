// What may be shown while check-ins are on their way to the disk.
#include <gtest/gtest.h>

#include <future>

#include "localcache/DurableShows.h"

namespace qiv::localcache {
namespace {

using namespace std::chrono_literals;

TEST(DurableShows, AStateIsShownOnlyOnceEveryCheckInItHeldIsOnDisk) {
  DurableShows shows;
  EXPECT_TRUE(shows.IsDurable(shows.Applied()));  // nothing applied yet
  auto one = shows.Take();
  auto two = shows.Take();
  auto three = shows.Take();
  EXPECT_EQ(shows.Applied(), 3u);

  two.Release();  // out of order: the first is still on its way
  EXPECT_FALSE(shows.IsDurable(1));
  one.Release();
  EXPECT_TRUE(shows.IsDurable(2));
  EXPECT_FALSE(shows.IsDurable(3));
  {
    DurableShows::Hold moved = std::move(three);
    three.Release();  // the moved-from hold holds nothing
    EXPECT_FALSE(shows.IsDurable(3));
  }  // a hold that ends releases its check-in
  EXPECT_TRUE(shows.IsDurable(3));
}

TEST(DurableShows, AWaiterWakesWhenItsCheckInsAreOnDiskOrWhenAborted) {
  DurableShows shows;
  std::atomic<bool> abort{false};
  auto hold = shows.Take();
  auto waiter = std::async(std::launch::async, [&] { return shows.WaitDurable(1, abort); });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  hold.Release();
  EXPECT_TRUE(waiter.get());

  auto stuck = shows.Take();
  auto aborted = std::async(std::launch::async, [&] { return shows.WaitDurable(2, abort); });
  EXPECT_EQ(aborted.wait_for(50ms), std::future_status::timeout);
  abort = true;
  shows.WakeAll();
  EXPECT_FALSE(aborted.get());
}

}  // namespace
}  // namespace qiv::localcache
