#include "dal/AgendaPersonWriter.h"

#include <algorithm>

#include "common/Log.h"

namespace qiv::dal {

AgendaPersonWriter::AgendaPersonWriter(Write write, std::chrono::milliseconds retryInterval)
    : write_(std::move(write)), retryInterval_(retryInterval), thread_([this] { Loop(); }) {}

AgendaPersonWriter::~AgendaPersonWriter() { Stop(); }

void AgendaPersonWriter::Queue(model::T_AgendaPerson person) {
  std::lock_guard lock(mu_);
  if (stopping_) {
    QLOG_ERROR("UpdateAgendaPerson: not written (station stopping): ", person.AP_ID);
    return;
  }
  // The row being written stays; a waiting one of the same attendee is replaced.
  const auto waiting = std::find_if(queue_.begin() + (writing_ ? 1 : 0), queue_.end(),
                                    [&](const model::T_AgendaPerson& p) { return p.AP_ID == person.AP_ID; });
  if (waiting != queue_.end()) {
    *waiting = std::move(person);
  } else {
    queue_.push_back(std::move(person));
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
  for (const auto& p : queue_) QLOG_ERROR("UpdateAgendaPerson: not written (station stopping): ", p.AP_ID);
  queue_.clear();
}

void AgendaPersonWriter::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    writing_ = true;
    const model::T_AgendaPerson row = queue_.front();
    lock.unlock();
    const bool written = write_(row);
    lock.lock();
    writing_ = false;
    if (written) {
      queue_.pop_front();
      cv_.notify_all();
      continue;
    }
    QLOG_ERROR("UpdateAgendaPerson: ", row.AP_ID, " not written, ", queue_.size(), " row(s) waiting; trying again");
    cv_.wait_for(lock, retryInterval_, [&] { return stopping_; });
  }
}

}  // namespace qiv::dal
