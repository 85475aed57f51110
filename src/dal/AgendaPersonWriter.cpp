#include "dal/AgendaPersonWriter.h"

#include "common/KeepRunning.h"

#include <algorithm>
#include <vector>

#include "common/Log.h"
#include "model/RecordJson.h"

namespace qiv::dal {

AgendaPersonWriter::AgendaPersonWriter(Write write, std::chrono::milliseconds retryInterval,
                                       std::filesystem::path journalFile)
    : write_(std::move(write)), retryInterval_(retryInterval) {
  if (!journalFile.empty()) {
    // The file is made by the first row that needs it (a client station has none).
    const bool held = std::filesystem::exists(journalFile);
    journal_ = std::make_unique<journal::PendingJournal>(std::move(journalFile));
    if (held) QueueJournaled();
  }
  thread_ = std::thread([this] {
    KeepRunning("UpdateAgendaPerson", [this] { Loop(); }, [this] {
      std::unique_lock lock(mu_);
      writing_ = false;
      return !cv_.wait_for(lock, retryInterval_, [&] { return stopping_; });
    });
  });
}

// An earlier run's rows, oldest first.
void AgendaPersonWriter::QueueJournaled() {
  const journal::JournalContent held = journal_->Open();
  journalOpen_ = true;
  if (!held.error.empty()) QLOG_ERROR("UpdateAgendaPerson: journal ", journal_->File().string(), ": ", held.error);
  for (const journal::JournalEntry& e : held.pending) {
    Row row{{}, e.seq, true};
    try {
      model::ReadJson(model::Json::parse(e.frame.begin(), e.frame.end()), row.person);
    } catch (const std::exception& error) {
      QLOG_ERROR("UpdateAgendaPerson: journal entry unreadable, dropped: ", error.what());
      journal_->Delivered(e.seq);
      continue;
    }
    queue_.push_back(std::move(row));
  }
  if (!queue_.empty()) QLOG_WARN("UpdateAgendaPerson: ", queue_.size(), " row(s) of an earlier run to write");
}

// The row's journal entry; 0 when the file cannot be written (logged), and
// the row stays in memory only.
uint64_t AgendaPersonWriter::Journal(const model::T_AgendaPerson& person) {
  if (!std::exchange(journalOpen_, true)) journal_->Open();
  const std::string text = model::ToJson(person).dump();
  const journal::Appended a = journal_->Append(journal::JournalPeer::Database, {}, person.AP_AgendaID,
                                               {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  if (a.seq == 0) QLOG_ERROR("UpdateAgendaPerson: ", person.AP_ID, " not journaled: ", a.error);
  return a.seq;
}

// Rows marked journaled are neither changed nor removed by other threads,
// and a deque keeps its elements in place as it grows: the rows can be read
// through the pointers while the lock is released for the disk.
void AgendaPersonWriter::JournalQueued(std::unique_lock<std::mutex>& lock) {
  unjournaled_ = 0;
  if (!journal_) return;
  std::vector<Row*> fresh;
  for (Row& row : queue_) {
    if (row.journaled) continue;
    row.journaled = true;
    fresh.push_back(&row);
  }
  if (fresh.empty()) return;
  lock.unlock();
  std::vector<uint64_t> seqs;
  for (const Row* row : fresh) seqs.push_back(Journal(row->person));
  lock.lock();
  for (size_t i = 0; i < fresh.size(); ++i) fresh[i]->seq = seqs[i];
}

AgendaPersonWriter::~AgendaPersonWriter() { Stop(); }

void AgendaPersonWriter::Queue(model::T_AgendaPerson person) {
  std::lock_guard lock(mu_);
  if (stopping_) {
    QLOG_ERROR("UpdateAgendaPerson: not written (station stopping): ", person.AP_ID);
    return;
  }
  // The row being written stays, and so does one on disk; a waiting one of
  // the same attendee is replaced.
  const auto waiting = std::find_if(queue_.begin() + (writing_ ? 1 : 0), queue_.end(), [&](const Row& r) {
    return !r.journaled && r.person.AP_ID == person.AP_ID;
  });
  if (waiting != queue_.end()) {
    waiting->person = std::move(person);
  } else {
    queue_.push_back(Row{std::move(person)});
    ++unjournaled_;
  }
  cv_.notify_all();
}

void AgendaPersonWriter::WaitWritten() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return stopping_ || queue_.empty(); });
}

bool AgendaPersonWriter::Idle() {
  std::lock_guard lock(mu_);
  return queue_.empty() && !writing_;
}

void AgendaPersonWriter::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (Row& row : queue_)
    if (journal_ && !row.journaled) row.seq = Journal(row.person);
  for (const Row& row : queue_) {
    if (row.seq != 0) QLOG_WARN("UpdateAgendaPerson: ", row.person.AP_ID, " kept for the next start");
    else QLOG_ERROR("UpdateAgendaPerson: not written (station stopping): ", row.person.AP_ID);
  }
  queue_.clear();
}

void AgendaPersonWriter::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    writing_ = true;
    JournalQueued(lock);
    const Row row = queue_.front();
    lock.unlock();
    const bool written = write_(row.person);
    if (written && row.seq != 0) journal_->Delivered(row.seq);
    lock.lock();
    writing_ = false;
    if (written) {
      queue_.pop_front();
      cv_.notify_all();
      continue;
    }
    QLOG_ERROR("UpdateAgendaPerson: ", row.person.AP_ID, " not written, ", queue_.size(),
               " row(s) waiting; trying again");
    // Rows queued while the writer waits to try again go on disk at once.
    const auto retryAt = std::chrono::steady_clock::now() + retryInterval_;
    while (cv_.wait_until(lock, retryAt, [&] { return stopping_ || (journal_ && unjournaled_ > 0); }) && !stopping_)
      JournalQueued(lock);
  }
}

}  // namespace qiv::dal
