// AgendaPersonWriter: the server gate's database writes of attendee state,
// on a writer thread of their own so that the relay of a client's check-in
// never waits for the database. Rows are written in the order queued; a
// failed write is logged at error level and tried again every retry interval
// before any later row (nothing is dropped silently). While a row waits, a
// newer state of the same attendee takes its place in the queue.
//
// With a journal file, the writer thread puts every queued row on disk before
// its next write (and at once while it waits to try again) and keeps it there
// until it is written: rows the station had not written when it stopped (or
// was killed) are written first by the next writer over the same file. A row
// on disk is no longer replaced by a newer state: both are written, in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "journal/PendingJournal.h"
#include "model/Records.h"

namespace qiv::dal {

class AgendaPersonWriter {
 public:
  // write: true when the row was written (Database::UpdateAgendaPerson).
  using Write = std::function<bool(const model::T_AgendaPerson&)>;

  // journalFile: where waiting rows are kept (none: in memory only).
  explicit AgendaPersonWriter(Write write, std::chrono::milliseconds retryInterval = std::chrono::seconds(2),
                              std::filesystem::path journalFile = {});
  ~AgendaPersonWriter();  // Stop()
  AgendaPersonWriter(const AgendaPersonWriter&) = delete;
  AgendaPersonWriter& operator=(const AgendaPersonWriter&) = delete;

  void Queue(model::T_AgendaPerson person);
  // Waits until every queued row is written (tests; never while the database is away).
  void WaitWritten();
  // Nothing is queued or being written.
  bool Idle();
  // Ends the writer after the write in progress; rows still waiting stay in
  // the journal for the next start (without one: logged at error level as
  // not written).
  void Stop();

 private:
  struct Row {
    model::T_AgendaPerson person;
    uint64_t seq = 0;        // its journal entry, 0: not on disk
    bool journaled = false;  // put on disk (or tried): no longer replaced
  };

  void Loop();
  void QueueJournaled();
  // Puts the queued rows not yet on disk there, the lock released meanwhile.
  void JournalQueued(std::unique_lock<std::mutex>& lock);
  uint64_t Journal(const model::T_AgendaPerson& person);

  const Write write_;
  const std::chrono::milliseconds retryInterval_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::unique_ptr<journal::PendingJournal> journal_;
  bool journalOpen_ = false;  // read (or made) by this writer; only the writer's thread touches it after start
  std::deque<Row> queue_;  // the front is being written while writing_
  size_t unjournaled_ = 0;  // rows queued since the last JournalQueued
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qiv::dal
