#include <gtest/gtest.h>

#include "TestSupport.h"
#include "common/Guard.h"
#include "common/Log.h"

namespace qiv {
namespace {

TEST(Log, LineFormat) {
  auto t = *Time::ParseRFC3339("2024-03-05T08:07:09+08:00");
  EXPECT_EQ(FormatLogLine(t, {"/a/b/main.cpp", 42}, 7, LogLevel::Info, "A walrus appears"),
            "[-2024-03-05 08:07:09-] [----] [-main.cpp:42-][-GOID:7-][-INFO-] [-A walrus appears-] \n");
  EXPECT_EQ(FormatLogLine(t, {}, 0, LogLevel::Error, "x\ny"),
            "[-2024-03-05 08:07:09-] [----] [-:0-][-GOID:0-][-ERROR-] [-x\ny-] \n");
}

TEST(Log, OperandJoining) {
  EXPECT_EQ(JoinOperands("LoadConfig:", std::string("boom")), "LoadConfig:boom");
  EXPECT_EQ(JoinOperands(1, 2, "a", 3), "1 2a3");
  EXPECT_EQ(JoinSpaced("a", 1, "b"), "a 1 b");
}

TEST(Guard, LogsNameAndFailureAndReturnsEmpty) {
  Log::Capture cap;
  int r = Guard("Op", [&]() -> int { throw std::out_of_range("index 3"); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(GuardOr("Op2", -1, [&]() -> int { throw std::runtime_error("x"); }), -1);
  Guard("Op3", [] {});
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[-ERROR-] [-Op:index 3-]"), std::string::npos);
  EXPECT_NE(lines[0].find("log_test.cpp"), std::string::npos);
}

TEST(Guard, FatalIsNotCaught) {
  test::ScopedFatalThrow fatal;
  EXPECT_THROW(Guard("Op", [] { QLOG_FATAL("请求错误: ", "x"); }), FatalExit);
}

}  // namespace
}  // namespace qiv
