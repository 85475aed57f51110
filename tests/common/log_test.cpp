/*
 * Checks logging from single lines up to files: line format and operand joining, Guard turning
 * exceptions into log lines and fallback values, LogFileWriter with one file a day, and Log with
 * its early key-value file and the daily files after InitLog. Tests that depend on the day move a
 * ManualClock instead of waiting. Log::Capture collects lines in memory, while the file tests read
 * back what landed in a temporary folder.
 */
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
  // A space goes between two neighbours only if neither is a string: 1 and 2 are spaced, but "a"
  // touches both 2 and 3.
  EXPECT_EQ(JoinOperands(1, 2, "a", 3), "1 2a3");
  EXPECT_EQ(JoinSpaced("a", 1, "b"), "a 1 b");
}

TEST(Guard, LogsNameAndFailureAndReturnsEmpty) {
  Log::Capture cap;
  // After an exception Guard returns the empty value of the lambda's return type, here 0, while
  // GuardOr returns the fallback it was given.
  int r = Guard("Op", [&]() -> int { throw std::out_of_range("index 3"); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(GuardOr("Op2", -1, [&]() -> int { throw std::runtime_error("x"); }), -1);
  // A call that does not throw logs nothing, so two lines are expected from three guards.
  Guard("Op3", [] {});
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[-ERROR-] [-Op:index 3-]"), std::string::npos);
  EXPECT_NE(lines[0].find("log_test.cpp"), std::string::npos);
}

TEST(Guard, FatalIsNotCaught) {
  // While this object lives, a fatal log throws FatalExit instead of ending the process. Guard
  // must let it pass, or a fatal stop would become an ordinary logged failure.
  test::ScopedFatalThrow fatal;
  EXPECT_THROW(Guard("Op", [] { QLOG_FATAL("请求错误: ", "x"); }), FatalExit);
}

}  // namespace
}  // namespace qiv

#include <sys/stat.h>

#include <regex>

#include "common/LogFileWriter.h"

namespace qiv {
namespace {

using namespace std::chrono_literals;

// The day text the writer uses for the clock's current instant.
std::string Day(const Clock& clock) { return clock.Now().Local().CompactDateText(); }

TEST(LogFileWriter, SwitchesDayAtFirstLineOfNewDayAndCreatesItsFolder) {
  test::TempDir dir;
  test::ManualClock clock;
  const std::string root = (dir / "log").string() + "/";
  LogFileWriter w(root, "app", "gb18030", clock);
  ASSERT_TRUE(w.IsOpen()) << w.error();
  const std::string day1 = Day(clock);
  EXPECT_EQ(w.Write("one\n"), "");
  clock.Advance(24h);
  const std::string day2 = Day(clock);
  // Moving the clock creates nothing by itself; the new folder comes with the next write.
  EXPECT_FALSE(std::filesystem::exists(dir / "log" / day2));
  EXPECT_EQ(w.Write("two\n"), "");
  EXPECT_EQ(w.Write("three\n"), "");
  EXPECT_EQ(test::ReadFile(LogFileWriter::PathFor(root, "app", day1)), "one\n");
  EXPECT_EQ(test::ReadFile(LogFileWriter::PathFor(root, "app", day2)), "two\nthree\n");
  // The path is root, slash, day, slash, name, hyphen, day. A root that ends in a slash therefore
  // gives a double one, and an empty name leaves a leading hyphen.
  EXPECT_EQ(LogFileWriter::PathFor("./log/", "", "20240305"), "./log//20240305/-20240305.log");
}

TEST(LogFileWriter, FailedDaySwitchIsRetriedOnTheNextLine) {
  test::TempDir dir;
  test::ManualClock clock;
  const std::string root = dir.path().string();
  LogFileWriter w(root, "", "gb18030", clock);
  clock.Advance(24h);
  const std::string day2 = Day(clock);
  // A plain file under the folder's name makes the day switch fail. The second failing write shows
  // that the switch is not taken as done after the first, and the final content shows that lost
  // lines are not written later.
  dir.Write(day2, "a file where the day's folder should be");
  EXPECT_NE(w.Write("lost\n"), "");
  EXPECT_NE(w.Write("lost too\n"), "");
  std::filesystem::remove(dir / day2);
  EXPECT_EQ(w.Write("kept\n"), "");
  EXPECT_EQ(test::ReadFile(LogFileWriter::PathFor(root, "", day2)), "kept\n");
}

TEST(LogFileWriter, FileIsOwnerOnly) {
  test::TempDir dir;
  test::ManualClock clock;
  LogFileWriter w(dir.path().string(), "", "gb18030", clock);
  struct stat st {};
  ASSERT_EQ(::stat(LogFileWriter::PathFor(dir.path().string(), "", Day(clock)).c_str(), &st), 0);
  // The mask drops the file type bits, leaving read and write for the owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Log, DailyFileLinesAfterInitLog) {
  test::TempDir dir;
  test::ManualClock clock;
  const std::string root = (dir / "log").string() + "/";
  Log log;
  ASSERT_TRUE(log.InitLog(root, "", "gb18030", clock));
  log.Write(LogLevel::Info, {"/src/app/main.cpp", 12}, "A walrus appears");
  log.Write(LogLevel::Debug, {"/src/app/main.cpp", 13}, "dropped");
  log.Write(LogLevel::Trace, {"/src/app/main.cpp", 14}, "dropped");
  log.Write(LogLevel::Warning, {}, "first\nsecond");
  const Time now = clock.Now().Local();
  const auto path = LogFileWriter::PathFor(root, "", Day(clock));
  EXPECT_EQ(std::filesystem::path(path).filename().string().front(), '-');
  // The expected text can use a later clock reading because the manual clock has not moved since
  // the writes. An exact match also proves that the debug and trace lines were dropped.
  EXPECT_EQ(test::ReadFile(path), FormatLogLine(now, {"main.cpp", 12}, getGID(), LogLevel::Info, "A walrus appears") +
                                      FormatLogLine(now, {}, getGID(), LogLevel::Warning, "first\nsecond"));
  EXPECT_NE(test::ReadFile(path).find("[-:0-]"), std::string::npos);
}

TEST(Log, EarlyFileKeyValueFormAndMode) {
  test::TempDir dir;
  const auto file = dir / "log.log";
  // The umask belongs to the whole process, so it is fixed just for opening the file and then
  // restored. This makes the 0644 below independent of the environment.
  const mode_t old = ::umask(022);
  Log log;
  ASSERT_TRUE(log.UseEarlyFile(file));
  ::umask(old);
  log.Write(LogLevel::Warning, {"x.cpp", 1}, "say \"hi\"\nbye");
  log.Write(LogLevel::Debug, {}, "dropped");
  const std::string text = test::ReadFile(file);
  // regex_match covers the whole text: one entry, no source location and no debug line. Quotes and
  // line breaks are escaped, unlike in the daily format, so the entry stays on one line.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"re(time="[0-9T:.+Z-]+" level=warning msg="say \\"hi\\"\\nbye"\n)re")))
      << text;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Log, FailedInitLogKeepsTheEarlyFile) {
  test::TempDir dir;
  dir.Write("log", "a file, so the log folder cannot be made");
  Log log;
  ASSERT_TRUE(log.UseEarlyFile(dir / "log.log"));
  // The failed start returns false, leaves an error entry in the early file and keeps that file in
  // use for later lines.
  EXPECT_FALSE(log.InitLog((dir / "log").string() + "/", "", "gb18030"));
  log.Write(LogLevel::Info, {"main.cpp", 3}, "A walrus appears");
  const std::string text = test::ReadFile(dir / "log.log");
  EXPECT_NE(text.find("level=error"), std::string::npos) << text;
  EXPECT_NE(text.find("level=info msg=\"A walrus appears\""), std::string::npos) << text;
}

TEST(Log, LevelNames) {
  const std::pair<LogLevel, const char*> cases[] = {{LogLevel::Panic, "PANIC"}, {LogLevel::Fatal, "FATAL"},
                                                    {LogLevel::Error, "ERROR"}, {LogLevel::Warning, "WARNING"},
                                                    {LogLevel::Info, "INFO"},   {LogLevel::Debug, "DEBUG"},
                                                    {LogLevel::Trace, "TRACE"}};
  for (const auto& [level, name] : cases) EXPECT_EQ(LogLevelName(level), name);
  EXPECT_EQ(JoinOperands("v=", 1.5, 2), "v=1.5 2");
}

TEST(LogDeathTest, FatalLogsThenExitsWithStatusOne) {
  test::TempDir dir;
  // The statement runs in a child process, so neither the exit nor the change to the shared
  // default log reaches this one. The file stays on disk for the parent to check.
  EXPECT_EXIT(
      {
        Log::Default().UseEarlyFile(dir / "log.log");
        QLOG_FATAL("请求错误: ", "boom");
      },
      testing::ExitedWithCode(1), "");
  EXPECT_NE(test::ReadFile(dir / "log.log").find("level=fatal msg=\"请求错误: boom\""), std::string::npos);
}

}  // namespace
}  // namespace qiv
