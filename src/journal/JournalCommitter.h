// JournalCommitter: makes journal writes durable on a thread of its own and
// runs what follows each write (sending the frame it holds) once that write
// is on disk, in the order the writes were submitted.
//
// The thread that applies check-ins only writes (no sync) and goes on with
// the next read; the committer's one sync covers every write made before it,
// so a burst of reads costs one sync per batch instead of one per read
// (group commit), and nothing is sent or shown before it is on disk. A lone
// write, long after the one before, is synced by its caller instead: no
// hand-over between threads on the way of a single card.
//
// The queue is capped: a submitter that finds it full waits for room (the
// disk, never the network, is what it waits for). Stop runs what is queued
// and ends the thread; whatever is submitted after it runs on the caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "journal/PendingJournal.h"

namespace qiv::journal {

class JournalCommitter {
 public:
  // Gets why the write is not on disk; empty when it is.
  using Then = std::function<void(const std::string& error)>;
  static constexpr size_t kRoom = 4096;
  // A write this long after the last one is synced by its caller.
  static constexpr std::chrono::milliseconds kQuiet{5};

  explicit JournalCommitter(PendingJournal& journal, size_t room = kRoom, std::chrono::milliseconds quiet = kQuiet);
  ~JournalCommitter();
  JournalCommitter(const JournalCommitter&) = delete;
  JournalCommitter& operator=(const JournalCommitter&) = delete;

  // `then` runs once `written` is on disk (or its write or sync failed),
  // after every `then` submitted before it: on the committer's thread, or on
  // the caller's before Submit returns when nothing waits before it and
  // nothing was written, or the last write was `quiet` ago or more.
  void Submit(Written written, Then then);
  // Submit, and returns once `then` has run (on this thread when nothing
  // waits before it). Only for threads that may wait for the disk.
  void SubmitAndWait(Written written, Then then);
  void Stop();

 private:
  struct Item {
    Written written;
    Then then;
    uint64_t number = 0;
  };
  void Run();
  void Complete(Item& item);
  // Nothing runs or waits: an item may run on its caller's thread.
  bool Idle() const { return !busy_ && queue_.empty(); }
  // Runs the item on this thread; takes `lock` held and returns with it held.
  void RunHere(std::unique_lock<std::mutex>& lock, Item& item);
  // Waits for room in the queue; once the committer's thread has ended, runs
  // the item here instead (after another caller's run) and says so.
  bool RanOnceEnded(std::unique_lock<std::mutex>& lock, Item& item);
  uint64_t Enqueue(std::unique_lock<std::mutex>& lock, Item item);

  PendingJournal& journal_;
  const size_t room_;
  const std::chrono::milliseconds quiet_;
  std::mutex mu_;
  std::condition_variable changed_;  // work queued, room made, an item done, stop
  std::deque<Item> queue_;
  bool busy_ = false;      // items are being completed outside the queue
  bool stopping_ = false;
  bool ended_ = false;      // the thread has ended: submits run on their callers
  uint64_t submitted_ = 0;  // numbers of the queued items
  uint64_t completed_ = 0;  // every queued item up to this number has run
  std::optional<std::chrono::steady_clock::time_point> lastWrite_;  // the last submit that wrote
  std::thread thread_;
};

}  // namespace qiv::journal
