// The server gate's database writer keeps rows it could not write yet in a
// journal, so that a restart writes them instead of losing them.
#include "dal/AgendaPersonWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "TestSupport.h"
#include "model/RecordJson.h"

namespace qiv::dal {
namespace {

using namespace std::chrono_literals;

model::T_AgendaPerson Row(const std::string& id, int64_t state) {
  model::T_AgendaPerson p;
  p.AP_ID = id;
  p.AP_AgendaID = "ag1";
  p.AP_CheckState = state;
  p.AP_StaffInfo.Edit().St_Name = "张三";
  return p;
}

// A database that takes rows (or refuses them while away) and remembers them.
struct RecordingDatabase {
  std::atomic<bool> away{false};
  std::mutex mu;
  std::vector<std::string> rows;  // "id=state", in write order

  AgendaPersonWriter::Write Writer() {
    return [this](const model::T_AgendaPerson& p) {
      if (away) return false;
      std::lock_guard lock(mu);
      rows.push_back(p.AP_ID + "=" + std::to_string(p.AP_CheckState) + " " + p.AP_StaffInfo->St_Name);
      return true;
    };
  }
};

TEST(AgendaPersonWriterJournal, RowsNotWrittenAtStopAreWrittenAfterTheRestart) {
  test::TempDir dir;
  const auto file = dir / "database.journal";
  {
    RecordingDatabase db;
    db.away = true;
    AgendaPersonWriter writer(db.Writer(), 20ms, file);
    writer.Queue(Row("A", 1));
    writer.Queue(Row("B", 0));
    writer.Queue(Row("C", 1));
    std::this_thread::sleep_for(100ms);  // A is tried (and journaled) meanwhile
    Log::Capture log;
    writer.Stop();
    EXPECT_NE(log.Text().find("kept for the next start"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("not written (station stopping)"), std::string::npos) << log.Text();
  }
  RecordingDatabase db;
  {
    AgendaPersonWriter writer(db.Writer(), 20ms, file);
    writer.Queue(Row("D", 1));
    writer.WaitWritten();
  }
  EXPECT_EQ(db.rows, (std::vector<std::string>{"A=1 张三", "B=0 张三", "C=1 张三", "D=1 张三"}));

  RecordingDatabase after;  // every row was written: nothing comes back
  { AgendaPersonWriter writer(after.Writer(), 20ms, file); }
  EXPECT_TRUE(after.rows.empty());
}

// A station killed while the database is away (no stop) loses none of the
// rows queued meanwhile: they are on disk long before the next retry.
TEST(AgendaPersonWriterJournal, RowsQueuedDuringAnOutageAreOnDiskWithoutAStop) {
  test::TempDir dir;
  const auto file = dir / "database.journal";
  const auto atKill = dir / "copy.journal";  // the disk as a kill -9 would leave it
  RecordingDatabase away;
  away.away = true;
  AgendaPersonWriter writer(away.Writer(), 60s, file);
  Log::Capture log;
  // The rows on disk, as a kill -9 would leave the file, reached within the limit.
  const auto onDisk = [&](size_t rows) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    for (;; std::this_thread::sleep_for(10ms)) {
      if (std::filesystem::exists(file)) {
        std::filesystem::copy_file(file, atKill, std::filesystem::copy_options::overwrite_existing);
        if (journal::PendingJournal(atKill).Open().pending.size() == rows) return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
    }
  };
  writer.Queue(Row("A", 1));
  writer.Queue(Row("B", 1));
  ASSERT_TRUE(onDisk(2));
  writer.Queue(Row("A", 0));  // A is on disk already: both of its states are kept
  ASSERT_TRUE(onDisk(3));

  RecordingDatabase db;
  {
    AgendaPersonWriter after(db.Writer(), 20ms, atKill);
    after.WaitWritten();
  }
  EXPECT_EQ(db.rows, (std::vector<std::string>{"A=1 张三", "B=1 张三", "A=0 张三"}));
}

TEST(AgendaPersonWriterJournal, NoJournalFileUntilARowNeedsOne) {
  test::TempDir dir;
  RecordingDatabase db;
  { AgendaPersonWriter writer(db.Writer(), 20ms, dir / "database.journal"); }
  EXPECT_FALSE(std::filesystem::exists(dir / "database.journal"));  // a client station writes no rows
}

TEST(AgendaPersonWriterJournal, UnreadableEntryIsDroppedAndTheRestWritten) {
  test::TempDir dir;
  const auto file = dir / "database.journal";
  {
    journal::PendingJournal j(file);
    j.Open();
    const std::string bad = "{not json", good = model::ToJson(Row("A", 1)).dump();
    j.Append(journal::JournalPeer::Database, {}, "ag1", {reinterpret_cast<const uint8_t*>(bad.data()), bad.size()});
    j.Append(journal::JournalPeer::Database, {}, "ag1", {reinterpret_cast<const uint8_t*>(good.data()), good.size()});
  }
  RecordingDatabase db;
  Log::Capture log;
  {
    AgendaPersonWriter writer(db.Writer(), 20ms, file);
    writer.WaitWritten();
  }
  EXPECT_EQ(db.rows, std::vector<std::string>{"A=1 张三"});
  EXPECT_NE(log.Text().find("journal entry unreadable"), std::string::npos) << log.Text();
}

}  // namespace
}  // namespace qiv::dal
