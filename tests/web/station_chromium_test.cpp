// The real big-screen browser — Debian's Chromium started through the
// station's launcher, on an X server of its own — ends with a station that is
// killed outright, all of its processes, and a station started again in the
// same folder serves at once and opens the page in a browser of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "StationProgram.h"
#include "VirtualDisplay.h"

namespace qiv::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 60s;

TEST(StationChromiumTest, AKilledStationTakesChromiumAlongAndARestartServes) {
  const VirtualDisplay xvfb(kStartLimit);
  const ChildOptions onDisplay{.workDir = {}, .prefix = {"/usr/bin/env", "DISPLAY=" + xvfb.Name()}};

  StationProgram station(StationConfig{});  // no ChromePath: the launcher next to the program
  station.Start({}, onDisplay);
  const std::optional<pid_t> browser = station.BrowserPid(kStartLimit);
  ASSERT_TRUE(browser) << station.Diagnostics();
  // Chromium has started its helpers (zygote, renderer of the page) in its group.
  ASSERT_TRUE(WaitUntil([&] { return GroupMembers(*browser).size() >= 3; }, kStartLimit))
      << "Chromium did not come up\n" << station.Diagnostics();

  station.Process().Signal(SIGKILL);
  ASSERT_TRUE(station.Process().WaitExit(20s));
  EXPECT_TRUE(ProcessGone(*browser, kGoneLimit)) << "Chromium outlived the station";
  EXPECT_TRUE(WaitUntil([&] { return GroupMembers(*browser).empty(); }, 5s * kSlowdown, 50ms))
      << GroupMembers(*browser).size() << " of Chromium's processes outlived the station";

  station.Start({}, onDisplay);
  EXPECT_TRUE(WaitUntil([&] { return ServesPage(station.HttpPort()); }, kGoneLimit, 20ms)) << station.Diagnostics();
  const std::optional<pid_t> again = station.BrowserPid(kStartLimit);
  ASSERT_TRUE(again) << station.Diagnostics();
  // The new browser keeps running with the profile the killed one left behind.
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(GroupMembers(*again).empty()) << "the second Chromium gave up\n" << station.Diagnostics();
}

}  // namespace
}  // namespace qiv::test
