// The saved session a restarted station resumes from: only a whole file is
// read back, only a meeting of today is resumed.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "TestSupport.h"
#include "common/CheckedFile.h"
#include "core/SavedSession.h"

namespace qiv::core::test {
namespace {

using namespace std::chrono_literals;
using qiv::test::ManualClock;
using qiv::test::ReadFile;
using qiv::test::TempDir;

void Overwrite(const std::filesystem::path& file, const std::string& content) {
  // The temporary stream closes at the end of this statement, so the new bytes are in the file
  // before any later read. Truncation keeps the tail of a longer old file from surviving.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

TEST(CheckedFileTest, OnlyAWholeFileIsReadBack) {
  const std::string content = "{\"datarecord\":{}}\n";
  struct Case {
    const char* name;
    std::function<std::string(const std::string& written)> damage;
  };
  // The content is 18 bytes long, so the length case swaps the two digits "18" after the header's
  // space for sixteen nines. The changed byte is replaced one for one, which leaves the size
  // right.
  const Case cases[] = {
      {"as written", [](const std::string& w) { return w; }},
      {"torn at the end", [](const std::string& w) { return w.substr(0, w.size() - 3); }},
      {"a byte changed", [](std::string w) { return w.replace(w.size() - 4, 1, "X"); }},
      {"bytes added", [](const std::string& w) { return w + "more"; }},
      {"a length of petabytes", [](std::string w) { return w.replace(w.find(' ', 12) + 1, 2, "9999999999999999"); }},
      {"no header", [&](const std::string&) { return content; }},
      {"empty", [](const std::string&) { return std::string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Asserted because the damages count back from the file's end, and `replace` would throw on an
    // empty file.
    ASSERT_EQ(WriteCheckedFile(dir / "f", content), "");
    Overwrite(dir / "f", c.damage(ReadFile(dir / "f")));
    std::string why;
    const std::optional<std::string> read = ReadCheckedFile(dir / "f", &why);
    if (std::string(c.name) == "as written") {
      EXPECT_EQ(read, content);
    } else {
      EXPECT_FALSE(read);
      EXPECT_NE(why, "");
    }
  }
  TempDir dir;
  EXPECT_FALSE(ReadCheckedFile(dir / "missing"));
}

TEST(SavedSessionTest, ResumesOnlyTodaysMeetingWithItsAnswer) {
  TempDir dir;
  ManualClock clock;
  {
    SavedSession saved(dir.path(), clock);
    saved.Started("ag1|x", "10.0.0.1");
    saved.KeepAnswer("answer-1", "ag1");
    saved.CheckInStarted();
    saved.Stop();
  }
  {
    // A second object reads the directory after the first is stopped and gone, so what it resumes
    // must come from the files.
    const SavedSession saved(dir.path(), clock);
    const std::optional<SavedSession::Resumable> r = saved.Load();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->mark.status, 2);
    EXPECT_EQ(r->mark.agId, "ag1|x");
    EXPECT_EQ(r->mark.serverIp, "10.0.0.1");
    EXPECT_EQ(r->mark.agendaId, "ag1");
    EXPECT_EQ(r->answer, "answer-1");
  }
  clock.Advance(24h);
  EXPECT_FALSE(SavedSession(dir.path(), clock).Load()) << "a copy of yesterday's meeting";

  // The clock already stands on the next day, so this meeting is dated today and only its end can
  // refuse it.
  SavedSession again(dir.path(), clock);
  again.Started("ag2", "");
  again.Ended();
  again.Stop();
  EXPECT_FALSE(SavedSession(dir.path(), clock).Load()) << "a meeting that ended";

  SavedSession third(dir.path(), clock);
  third.Started("ag2", "");
  third.Stop();
  // Written after Stop, with the meeting current and not ended, so the answer file alone decides
  // the result.
  Overwrite(dir / SavedSession::kAnswerFile, "damaged");
  EXPECT_FALSE(SavedSession(dir.path(), clock).Load()) << "a damaged answer";
}

}  // namespace
}  // namespace qiv::core::test
