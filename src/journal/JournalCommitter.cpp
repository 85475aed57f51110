#include "journal/JournalCommitter.h"

#include <utility>

#include "common/Guard.h"

namespace qiv::journal {

JournalCommitter::JournalCommitter(PendingJournal& journal, size_t room, std::chrono::milliseconds quiet)
    : journal_(journal), room_(room), quiet_(quiet), thread_([this] { Run(); }) {}

JournalCommitter::~JournalCommitter() { Stop(); }

void JournalCommitter::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// A write after a quiet spell is synced on the caller's thread, which has
// nothing else to do then, and is handed on without waking the committer; a
// write that follows another closely goes to the committer, so that the
// writes of a burst share their syncs and the caller goes on meanwhile.
void JournalCommitter::Submit(Written written, Then then) {
  Item item{std::move(written), std::move(then)};
  const auto now = std::chrono::steady_clock::now();
  std::unique_lock lock(mu_);
  const bool quiet = !lastWrite_ || now - *lastWrite_ >= quiet_;
  if (item.written.count) lastWrite_ = now;
  // Nothing to sync: sent at once unless earlier writes still wait for theirs.
  if ((item.written.count == 0 || quiet) && Idle()) return RunHere(lock, item);
  if (RanOnceEnded(lock, item)) return;
  Enqueue(lock, std::move(item));
}

void JournalCommitter::SubmitAndWait(Written written, Then then) {
  Item item{std::move(written), std::move(then)};
  std::unique_lock lock(mu_);
  if (Idle()) return RunHere(lock, item);
  if (RanOnceEnded(lock, item)) return;
  const uint64_t number = Enqueue(lock, std::move(item));
  changed_.wait(lock, [&] { return completed_ >= number; });
}

// The committer's thread drains the queue before it ends, so from then on
// the callers run their items themselves, one at a time.
bool JournalCommitter::RanOnceEnded(std::unique_lock<std::mutex>& lock, Item& item) {
  changed_.wait(lock, [&] { return queue_.size() < room_ || ended_; });
  if (!ended_) return false;
  changed_.wait(lock, [&] { return !busy_; });
  RunHere(lock, item);
  return true;
}

void JournalCommitter::RunHere(std::unique_lock<std::mutex>& lock, Item& item) {
  busy_ = true;
  lock.unlock();
  Complete(item);
  lock.lock();
  busy_ = false;
  // Waiting for the end of a run here: the committer's thread when something
  // was queued meanwhile, and, once it is to stop, the callers.
  if (!queue_.empty() || stopping_) changed_.notify_all();
}

uint64_t JournalCommitter::Enqueue(std::unique_lock<std::mutex>& lock, Item item) {
  item.number = ++submitted_;
  queue_.push_back(std::move(item));
  const uint64_t number = submitted_;
  lock.unlock();
  changed_.notify_all();
  lock.lock();
  return number;
}

void JournalCommitter::Complete(Item& item) {
  std::string error = item.written.error;
  if (error.empty() && item.written.count) error = journal_.Commit(item.written);
  Guard("JournalCommitter", [&] { item.then(error); });
}

// The first commit of a batch syncs everything written so far, so the
// others find their writes on disk already.
void JournalCommitter::Run() {
  std::unique_lock lock(mu_);
  while (true) {
    changed_.wait(lock, [&] { return !busy_ && (!queue_.empty() || stopping_); });
    if (queue_.empty()) {
      ended_ = true;
      changed_.notify_all();
      return;
    }
    std::deque<Item> batch = std::exchange(queue_, {});
    busy_ = true;
    lock.unlock();
    changed_.notify_all();  // room
    for (Item& item : batch) Complete(item);
    const uint64_t last = batch.back().number;
    batch.clear();  // what the items hold goes without the lock
    lock.lock();
    busy_ = false;
    completed_ = last;
    changed_.notify_all();
  }
}

}  // namespace qiv::journal
