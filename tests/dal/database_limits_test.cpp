// The database connection's time limits, against a server that accepts the
// connection and never says a word.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "SilentServer.h"
#include "TestSupport.h"
#include "dal/Database.h"

namespace qiv::dal {
namespace {

TEST(DatabaseLimits, SilentServerGivesEmptyResultsWithinTheConnectLimit) {
  test::SilentServer silent;
  test::TempDir dir;
  dir.Write("Config.ini",
            "[Kingbase]\nIP = 127.0.0.1\nName = dbcongress\nUsername = u\nPassword = p\n"
            "[Other]\nConnectTimeout = 1\nRequestTimeout = 1\n");
  Database db(dir.path(), silent.port());
  const auto start = std::chrono::steady_clock::now();
  auto calls = std::async(std::launch::async, [&] {
    ::testing::internal::CaptureStdout();
    const bool written = db.UpdateAgendaPerson({});
    const bool listed = !db.GetAllCongress().empty();
    ::testing::internal::GetCapturedStdout();
    return written || listed;
  });
  // Bounded here so that a connection without limits fails the case instead of hanging it.
  ASSERT_EQ(calls.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(calls.get());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

}  // namespace
}  // namespace qiv::dal
