// The event order's executor: who runs what, in which order, who waits.
#include "core/SerialExecutor.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/Log.h"

namespace qiv::core {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Runs one item on a thread of its own that stays inside it until Release.
class HeldItem {
 public:
  explicit HeldItem(SerialExecutor& executor) {
    thread_ = std::thread([&] {
      executor.Post(
          [&] {
            entered_.set_value(std::this_thread::get_id());
            release_.get_future().wait();
          },
          0);
    });
    runner_ = entered_.get_future().get();
  }
  ~HeldItem() { Finish(); }
  std::thread::id Runner() const { return runner_; }
  // Lets the item end and waits until its thread has run the queue behind it.
  void Finish() {
    if (!thread_.joinable()) return;
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<std::thread::id> entered_;
  std::promise<void> release_;
  std::thread::id runner_;
  std::thread thread_;
};

TEST(SerialExecutor, WorkRunsOnThePostersThreadWhenIdleAndQueuesBehindARunningItemWithoutWaiting) {
  SerialExecutor executor({});
  std::thread::id ranOn;
  EXPECT_TRUE(executor.Post([&] { ranOn = std::this_thread::get_id(); }, 0));
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  std::vector<std::string> order;
  std::vector<std::thread::id> threads;
  auto note = [&](std::string what) {
    return [&, what] {
      order.push_back(what);
      threads.push_back(std::this_thread::get_id());
    };
  };
  {
    HeldItem held(executor);
    // Posted from two other threads while the item runs: both return at once.
    for (const char* what : {"door", "gate"})
      std::async(std::launch::async, [&] { EXPECT_TRUE(executor.Post(note(what), 10)); }).get();
    EXPECT_TRUE(order.empty());
    const std::thread::id runner = held.Runner();
    held.Finish();
    EXPECT_THAT(order, ElementsAre("door", "gate"));
    EXPECT_THAT(threads, ElementsAre(runner, runner));  // run by the thread that held the executor
  }

  // From inside the running item, work runs there and then, before the item goes on.
  order.clear();
  executor.Post(
      [&] {
        order.push_back("outer");
        executor.Post(note("posted inside"), 0);
        executor.Run(note("run inside"));
        order.push_back("outer end");
      },
      0);
  EXPECT_THAT(order, ElementsAre("outer", "posted inside", "run inside", "outer end"));
}

TEST(SerialExecutor, AnItemWaitingOutsideKeepsTheExecutorResponsiveAndRunWaitsForTheQueue) {
  SerialExecutor executor({});
  EXPECT_TRUE(executor.Responsive(0ms));
  std::vector<std::string> order;
  {
    HeldItem held(executor);
    EXPECT_FALSE(executor.Responsive(50ms));  // an item that just runs long
    held.Finish();
  }
  std::promise<void> marked;
  std::promise<void> goOn;
  std::thread fetcher([&] {
    executor.Post(
        [&] {
          const SerialExecutor::Away away(executor);
          marked.set_value();
          goOn.get_future().wait();
          order.push_back("fetched");
        },
        0);
  });
  marked.get_future().wait();
  EXPECT_TRUE(executor.Responsive(0ms));
  const SerialExecutor::Away notTheRunner(executor);  // does nothing on another thread
  executor.Post([&] { order.push_back("queued"); }, 0);
  auto run = std::async(std::launch::async, [&] { executor.Run([&] { order.push_back("run"); }); });
  EXPECT_EQ(run.wait_for(100ms), std::future_status::timeout);  // Run waits for the items before it
  goOn.set_value();
  run.get();
  fetcher.join();
  EXPECT_THAT(order, ElementsAre("fetched", "queued", "run"));
}

TEST(SerialExecutor, TheQueueIsCappedByCountAndBytesAndAFailingItemStopsNothing) {
  SerialExecutor executor({.items = 3, .bytes = 100});
  std::vector<int> ran;
  {
    HeldItem held(executor);
    EXPECT_TRUE(executor.Post([&] { ran.push_back(1); }, 60));
    EXPECT_FALSE(executor.Post([&] { ran.push_back(2); }, 41));  // 101 bytes
    EXPECT_TRUE(executor.Post([] { throw std::runtime_error("broken event"); }, 40));
    EXPECT_TRUE(executor.Post([&] { ran.push_back(3); }, 0));
    EXPECT_FALSE(executor.Post([&] { ran.push_back(4); }, 0));  // 4 items
    Log::Capture log;
    held.Finish();
    EXPECT_NE(log.Text().find("event failed: broken event"), std::string::npos);
  }
  EXPECT_THAT(ran, ElementsAre(1, 3));

  // An exception of Run's own work reaches its caller once the queue is done.
  std::promise<void> entered;
  std::promise<void> goOn;
  auto caller = std::async(std::launch::async, [&] {
    executor.Run([&] {
      entered.set_value();
      goOn.get_future().wait();
      throw std::runtime_error("apply failed");
    });
  });
  entered.get_future().wait();
  executor.Post([&] { ran.push_back(5); }, 0);
  goOn.set_value();
  EXPECT_THROW(caller.get(), std::runtime_error);
  EXPECT_THAT(ran, ElementsAre(1, 3, 5));
  EXPECT_TRUE(executor.Responsive(0ms));  // and the executor is free again
}

}  // namespace
}  // namespace qiv::core
