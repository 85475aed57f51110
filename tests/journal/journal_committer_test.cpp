// The committer on a real journal file: what follows a write runs after it is
// synced, in the order submitted; a write after a quiet spell on the writer's
// thread, those that follow closely off it; nothing queued is lost at a stop.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "journal/JournalCommitter.h"

namespace qiv::journal {
namespace {

using test::TempDir;

struct Journaled {
  TempDir dir;
  PendingJournal journal{dir / kFileName};
  Journaled() { journal.Open(); }

  Written Write(const std::string& id) {
    const JournalPeer peer[] = {JournalPeer::ConferenceServer};
    const std::vector<uint8_t> frame(id.begin(), id.end());
    return journal.Write(peer, "co-1", "ag-1", frame);
  }
};

// What the thens saw: their names in the order they ran, and on which thread.
struct Runs {
  std::mutex mu;
  std::vector<std::string> names;
  std::vector<std::thread::id> threads;
  std::vector<std::string> errors;
  JournalCommitter::Then Note(std::string name) {
    return [this, name](const std::string& error) {
      std::lock_guard lock(mu);
      names.push_back(name);
      threads.push_back(std::this_thread::get_id());
      errors.push_back(error);
    };
  }
};

constexpr std::chrono::hours kLongQuiet{1};  // only the first write of a test comes after a quiet spell

TEST(JournalCommitterTest, ABurstIsHandedOnInItsOrderOffTheWritersThreadAndNothingOvertakesIt) {
  Journaled j;
  Runs runs;
  std::vector<std::string> expected;
  {
    JournalCommitter committer(j.journal, JournalCommitter::kRoom, kLongQuiet);
    for (int i = 0; i < 300; ++i) {
      const std::string id = "ap" + std::to_string(i);
      committer.Submit(j.Write(id), runs.Note(id));
      expected.push_back(id);
      if (i % 100 == 50) {  // a frame that needs no disk waits behind the writes before it
        committer.Submit(Written{}, runs.Note("status-" + std::to_string(i)));
        expected.push_back("status-" + std::to_string(i));
      }
    }
  }  // the committer stops: what was queued has run
  EXPECT_EQ(runs.names, expected);
  for (size_t i = 0; i < runs.threads.size(); ++i) {
    // The first, after the quiet start, was synced by the writer itself; a
    // frame without a write runs on either thread, in its turn.
    if (runs.names[i].starts_with("ap")) {
      EXPECT_EQ(runs.threads[i] == std::this_thread::get_id(), i == 0) << runs.names[i];
    }
    EXPECT_EQ(runs.errors[i], "") << runs.names[i];
  }
  EXPECT_EQ(j.journal.PendingCount(), 300u);
}

TEST(JournalCommitterTest, IdleFramesWithoutAWriteFailedWritesAndSubmitsAfterTheStopRunOnTheCaller) {
  Journaled j;
  Runs runs;
  JournalCommitter committer(j.journal, JournalCommitter::kRoom, kLongQuiet);
  committer.Submit(Written{}, runs.Note("status"));
  committer.Submit(Written{.error = "pending.journal: write: No space left on device"}, runs.Note("failed"));
  committer.SubmitAndWait(j.Write("waited"), runs.Note("waited"));
  ASSERT_EQ(runs.names.size(), 3u);  // each had run when its submit returned
  committer.Stop();
  committer.Submit(j.Write("late"), runs.Note("late"));
  std::lock_guard lock(runs.mu);
  EXPECT_EQ(runs.names, (std::vector<std::string>{"status", "failed", "waited", "late"}));
  EXPECT_EQ(runs.errors[1], "pending.journal: write: No space left on device");
  EXPECT_EQ(runs.threads[0], std::this_thread::get_id());
  EXPECT_EQ(runs.threads[3], std::this_thread::get_id());
}

// At a station's stop, reads still arriving from two threads: none is lost
// and none waits for ever (a dispatcher's stop waits for what follows them).
TEST(JournalCommitterTest, AfterTheStopWritersOfSeveralThreadsEachRunTheirOwn) {
  Journaled j;
  Runs runs;
  JournalCommitter committer(j.journal, JournalCommitter::kRoom, kLongQuiet);
  committer.Stop();
  auto writer = [&](const std::string& prefix) {
    for (int i = 0; i < 200; ++i) {
      const std::string id = prefix + std::to_string(i);
      if (i % 2)
        committer.Submit(j.Write(id), runs.Note(id));
      else
        committer.SubmitAndWait(j.Write(id), runs.Note(id));
    }
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  std::lock_guard lock(runs.mu);
  EXPECT_EQ(runs.names.size(), 400u);
}

TEST(JournalCommitterTest, AFullQueueMakesTheWriterWaitForRoomNotDropAnything) {
  Journaled j;
  Runs runs;
  {
    JournalCommitter committer(j.journal, /*room=*/2, kLongQuiet);
    for (int i = 0; i < 50; ++i) committer.Submit(j.Write("ap" + std::to_string(i)), runs.Note(std::to_string(i)));
  }
  ASSERT_EQ(runs.names.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(runs.names[i], std::to_string(i));
}

}  // namespace
}  // namespace qiv::journal
