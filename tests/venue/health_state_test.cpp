// A station's overall state from its door, links and oldest waiting
// check-in, and the lock-free histogram behind the latency metrics.
#include <gtest/gtest.h>

#include "core/StationHealth.h"
#include "core/StationMetrics.h"

namespace qiv::core {
namespace {

using namespace std::chrono_literals;
using door::DoorState;

// Covers two pieces of logic that need no server, door or database. The first test feeds
// hand-built inputs to OverallOf and compares the resulting state by name; the second feeds known
// durations to an AtomicHistogram and reads back its counts and sum.
TEST(HealthState, OverallStateTable) {
  struct Case {
    const char* what;
    HealthInputs in;
    Overall expected;
  };
  const HealthInputs allUp{.door = DoorState::Open, .conferenceServer = LinkState::Up, .serverGate = LinkState::Up,
                           .database = LinkState::Unused};
  // Changes a copy of the all-up baseline, so a case differs from it only in the fields it names
  // and cases cannot affect each other.
  const auto with = [&](auto change) {
    HealthInputs in = allUp;
    change(in);
    return in;
  };
  const Case cases[] = {
      {"every link up, door open", allUp, Overall::Ok},
      {"door closed between sessions", with([](HealthInputs& i) { i.door = DoorState::Closed; }), Overall::Ok},
      {"links not in use", with([](HealthInputs& i) { i.serverGate = LinkState::Unused; }), Overall::Ok},
      {"conference server down", with([](HealthInputs& i) { i.conferenceServer = LinkState::Down; }),
       Overall::Degraded},
      {"server gate down", with([](HealthInputs& i) { i.serverGate = LinkState::Down; }), Overall::Degraded},
      {"database down", with([](HealthInputs& i) { i.database = LinkState::Down; }), Overall::Degraded},
      {"check-in waiting 30 s", with([](HealthInputs& i) { i.oldestPending = 30s; }), Overall::Ok},
      {"check-in waiting 31 s", with([](HealthInputs& i) { i.oldestPending = 31s; }), Overall::Degraded},
      {"door fault", with([](HealthInputs& i) { i.door = DoorState::Fault; }), Overall::Down},
      {"door fault and a link down",
       with([](HealthInputs& i) {
         // Two problems at once show the precedence: the link alone would give Degraded, but the
         // door fault wins with Down.
         i.door = DoorState::Fault;
         i.conferenceServer = LinkState::Down;
       }),
       Overall::Down},
      {"screen messages cannot be pushed", with([](HealthInputs& i) { i.canPush = false; }), Overall::Down},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STREQ(Text(OverallOf(c.in)), Text(c.expected));
  }
}

// Bucket bounds are upper bounds, inclusive; the last bucket counts everything.
TEST(HealthState, HistogramBucketsAreCumulative) {
  AtomicHistogram h({0.01, 0.1, 1});
  // 5 ms and 10 ms fall within 0.01 s, giving 2; 50 ms raises the count at 0.1 s to 3; nothing is
  // added at 1 s, so it stays 3; 2000 ms is counted only in the last bucket, giving 4.
  for (auto d : {5ms, 10ms, 50ms, 2000ms}) h.Observe(d);
  const AtomicHistogram::Counts c = h.Read();
  EXPECT_EQ(c.cumulative, (std::vector<uint64_t>{2, 3, 3, 4}));
  // The sum is in seconds: 0.005 + 0.01 + 0.05 + 2 = 2.065, compared with a tolerance because it
  // is floating point.
  EXPECT_NEAR(c.sum, 2.065, 1e-9);
}

}  // namespace
}  // namespace qiv::core
