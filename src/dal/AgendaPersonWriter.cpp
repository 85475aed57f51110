#include "dal/AgendaPersonWriter.h"

#include <algorithm>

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
  thread_ = std::thread([this] { Loop(); });
}

// An earlier run's rows, oldest first.
void AgendaPersonWriter::QueueJournaled() {
  const journal::JournalContent held = journal_->Open();
  journalOpen_ = true;
  if (!held.error.empty()) QLOG_ERROR("UpdateAgendaPerson: journal ", journal_->File().string(), ": ", held.error);
  for (const journal::JournalEntry& e : held.pending) {
    Row row{{}, e.seq};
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

// Puts a row on disk before its write; without a journal (or when the file
// cannot be written, which Append logs) it stays in memory only.
void AgendaPersonWriter::Journal(Row& row) {
  if (!journal_ || row.seq != 0) return;
  if (!std::exchange(journalOpen_, true)) journal_->Open();
  const std::string text = model::ToJson(row.person).dump();
  const journal::Appended a = journal_->Append(journal::JournalPeer::Database, {}, row.person.AP_AgendaID,
                                               {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  if (a.seq == 0) QLOG_ERROR("UpdateAgendaPerson: ", row.person.AP_ID, " not journaled: ", a.error);
  row.seq = a.seq;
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
  const auto waiting = std::find_if(queue_.begin() + (writing_ ? 1 : 0), queue_.end(),
                                    [&](const Row& r) { return r.seq == 0 && r.person.AP_ID == person.AP_ID; });
  if (waiting != queue_.end()) {
    waiting->person = std::move(person);
  } else {
    queue_.push_back(Row{std::move(person)});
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
  for (Row& row : queue_) Journal(row);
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
    Row row = queue_.front();
    lock.unlock();
    Journal(row);
    const bool written = write_(row.person);
    if (written && row.seq != 0) journal_->Delivered(row.seq);
    lock.lock();
    writing_ = false;
    if (written) {
      queue_.pop_front();
      cv_.notify_all();
      continue;
    }
    queue_.front().seq = row.seq;
    QLOG_ERROR("UpdateAgendaPerson: ", row.person.AP_ID, " not written, ", queue_.size(),
               " row(s) waiting; trying again");
    cv_.wait_for(lock, retryInterval_, [&] { return stopping_; });
  }
}

}  // namespace qiv::dal
