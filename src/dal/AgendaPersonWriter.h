// AgendaPersonWriter: the server gate's database writes of attendee state,
// on a writer thread of their own so that the relay of a client's check-in
// never waits for the database. Rows are written in the order queued; a
// failed write is logged at error level and tried again every retry interval
// before any later row (nothing is dropped silently). While a row waits, a
// newer state of the same attendee takes its place in the queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "model/Records.h"

namespace qiv::dal {

class AgendaPersonWriter {
 public:
  // write: true when the row was written (Database::UpdateAgendaPerson).
  using Write = std::function<bool(const model::T_AgendaPerson&)>;

  explicit AgendaPersonWriter(Write write, std::chrono::milliseconds retryInterval = std::chrono::seconds(2));
  ~AgendaPersonWriter();  // Stop()
  AgendaPersonWriter(const AgendaPersonWriter&) = delete;
  AgendaPersonWriter& operator=(const AgendaPersonWriter&) = delete;

  void Queue(model::T_AgendaPerson person);
  // Waits until every queued row is written (tests; never while the database is away).
  void WaitWritten();
  // Nothing is queued or being written.
  bool Idle();
  // Ends the writer after the write in progress; rows still waiting are
  // logged at error level as not written.
  void Stop();

 private:
  void Loop();

  const Write write_;
  const std::chrono::milliseconds retryInterval_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<model::T_AgendaPerson> queue_;  // the front is being written while writing_
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qiv::dal
