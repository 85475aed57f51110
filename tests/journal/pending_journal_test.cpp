// The journal of accepted check-ins on a real file: what comes back after a
// restart, a write cut short by a power cut, compaction and a disk that takes
// no more bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "TestSupport.h"
#include "journal/PendingJournal.h"

namespace qiv::journal {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

std::vector<uint8_t> Frame(const std::string& id) {
  const std::string bytes = std::string("\x7E\x31\x02\x00", 4) + static_cast<char>(id.size()) + id + "\x12\x34";
  return {bytes.begin(), bytes.end()};
}

uint64_t AppendCheckIn(PendingJournal& j, const std::string& id, JournalPeer peer = JournalPeer::ConferenceServer) {
  const Appended a = j.Append(peer, "co-1", "ag-1", Frame(id));
  EXPECT_TRUE(a.error.empty()) << a.error;
  return a.seq;
}

// The frames' ids (data bytes) of the pending entries, in order.
std::vector<std::string> Ids(const std::vector<JournalEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.emplace_back(e.frame.begin() + 5, e.frame.end() - 2);
  return ids;
}

JournalContent Reopen(const fs::path& file) {
  PendingJournal j(file);
  return j.Open();
}

TEST(PendingJournalTest, PendingEntriesComeBackInOrderWithTheirPeerAndAgenda) {
  TempDir dir;
  const fs::path file = dir / kFileName;
  {
    PendingJournal j(file);
    ASSERT_TRUE(j.Open().pending.empty());
    AppendCheckIn(j, "ap1");
    const uint64_t second = AppendCheckIn(j, "ap2", JournalPeer::ServerGate);
    ASSERT_EQ(j.Append(JournalPeer::ServerGate, "co-2", "ag-2", Frame("ap3")).error, "");
    j.Delivered(second);
    j.Delivered(second);  // twice is harmless
    EXPECT_EQ(j.PendingCount(), 2u);
  }  // the process ends without any closing step, as a killed station would
  const JournalContent c = Reopen(file);
  EXPECT_EQ(c.error, "");
  EXPECT_EQ(c.tornBytes, 0u);
  ASSERT_EQ(Ids(c.pending), (std::vector<std::string>{"ap1", "ap3"}));
  EXPECT_EQ(c.pending[0].peer, JournalPeer::ConferenceServer);
  EXPECT_EQ(c.pending[0].agendaId, "ag-1");
  EXPECT_EQ(c.pending[1].peer, JournalPeer::ServerGate);
  EXPECT_EQ(c.pending[1].congressId, "co-2");
  EXPECT_EQ(c.pending[1].agendaId, "ag-2");
  EXPECT_LT(c.pending[0].seq, c.pending[1].seq);
}

// The last record as a power cut may leave it: cut anywhere, or with bytes
// that never reached the disk. The records before it come back; it does not,
// and records appended afterwards are read normally.
TEST(PendingJournalTest, TornLastRecordIsSkippedAndCutOff) {
  struct Case {
    const char* name;
    std::function<void(std::string&, size_t lastStart)> damage;
  };
  const Case cases[] = {
      {"one byte short", [](std::string& d, size_t) { d.pop_back(); }},
      {"inside the length", [](std::string& d, size_t last) { d.resize(last + 2); }},
      {"after the header", [](std::string& d, size_t last) { d.resize(last + 8); }},
      {"a body byte never written", [](std::string& d, size_t last) { d[last + 9] ^= 0xFF; }},
      {"length beyond the file", [](std::string& d, size_t last) { d[last + 1] = 0x7F; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / kFileName;
    size_t lastStart = 0;
    {
      PendingJournal j(file);
      j.Open();
      AppendCheckIn(j, "ap1");
      AppendCheckIn(j, "ap2");
      lastStart = fs::file_size(file);
      AppendCheckIn(j, "ap3");
    }
    std::string data = test::ReadFile(file);
    c.damage(data, lastStart);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << data;

    {
      PendingJournal j(file);
      const JournalContent content = j.Open();
      EXPECT_EQ(Ids(content.pending), (std::vector<std::string>{"ap1", "ap2"}));
      EXPECT_GT(content.tornBytes, 0u);
      EXPECT_EQ(fs::file_size(file), lastStart) << "the torn tail stays in the file";
      AppendCheckIn(j, "ap4");
    }
    const JournalContent after = Reopen(file);
    EXPECT_EQ(Ids(after.pending), (std::vector<std::string>{"ap1", "ap2", "ap4"}));
    EXPECT_EQ(after.tornBytes, 0u);
  }
}

TEST(PendingJournalTest, DeliveredEntriesAreCompactedAway) {
  TempDir dir;
  const fs::path file = dir / kFileName;
  {
    // Everything delivered: the file is emptied.
    PendingJournal j(file);
    j.Open();
    const uint64_t a = AppendCheckIn(j, "ap1");
    const uint64_t b = AppendCheckIn(j, "ap2");
    j.Delivered(a);
    EXPECT_GT(fs::file_size(file), 0u);
    j.Delivered(b);
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_TRUE(Reopen(file).pending.empty());
  }
  {
    // One entry stays pending for a long outage while thousands are
    // delivered: the file is rewritten and stays near its bound.
    constexpr size_t kBound = 1024;
    PendingJournal j(file, kBound);
    j.Open();
    AppendCheckIn(j, "kept");
    for (int i = 0; i < 200; ++i) j.Delivered(AppendCheckIn(j, "ap" + std::to_string(i)));
    EXPECT_LE(fs::file_size(file), kBound + 200);
    EXPECT_FALSE(fs::exists(file.string() + ".new"));
    AppendCheckIn(j, "last");
  }
  EXPECT_EQ(Ids(Reopen(file).pending), (std::vector<std::string>{"kept", "last"}));
}

// Appends that wait for the disk at the same time share its syncs, while
// other threads deliver (emptying and compacting the file under them): every
// entry still pending comes back after a restart, none twice. A frame for
// two peers is two entries with consecutive numbers.
TEST(PendingJournalTest, ConcurrentAppendsAndDeliveriesKeepEveryPendingEntry) {
  TempDir dir;
  const fs::path file = dir / kFileName;
  constexpr int kThreads = 4, kPerThread = 60;
  std::vector<std::string> kept;
  {
    PendingJournal j(file, 2048);
    j.Open();
    std::mutex keptMu;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
          const JournalPeer both[] = {JournalPeer::ConferenceServer, JournalPeer::ServerGate};
          const Appended a = j.Append(both, "co-1", "ag-1", Frame(id));
          ASSERT_EQ(a.error, "");
          if (i % 3 == 0) {
            std::lock_guard lock(keptMu);
            kept.push_back(id);
            j.Delivered(a.seq + 1);  // the server gate has it; the conference server not yet
          } else {
            j.Delivered(a.seq);
            j.Delivered(a.seq + 1);
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(j.PendingCount(), kept.size());
  }
  const JournalContent c = Reopen(file);
  EXPECT_EQ(c.tornBytes, 0u);
  std::vector<std::string> back = Ids(c.pending);
  for (const JournalEntry& e : c.pending) EXPECT_EQ(e.peer, JournalPeer::ConferenceServer);
  std::sort(back.begin(), back.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(back, kept);
}

// A disk that takes no more bytes, or a journal that cannot be created: the
// append reports the system's reason and nothing is thrown.
TEST(PendingJournalTest, WriteFailureIsReportedNotThrown) {
  TempDir dir;
  dir.Write("not-a-folder", "x");
  struct Case {
    const char* name;
    fs::path file;
    const char* reason;
  };
  fs::create_symlink("/dev/full", dir / "full.journal");
  const Case cases[] = {
      {"disk full", dir / "full.journal", "No space left on device"},
      {"cannot be created", dir / "not-a-folder" / kFileName, "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PendingJournal j(c.file);
    j.Open();
    Appended a;
    EXPECT_NO_THROW(a = j.Append(JournalPeer::ConferenceServer, "co-1", "ag-1", Frame("ap1")));
    EXPECT_EQ(a.seq, 0u);
    EXPECT_NE(a.error.find(c.reason), std::string::npos) << a.error;
    EXPECT_EQ(j.PendingCount(), 0u);
  }
}

}  // namespace
}  // namespace qiv::journal
