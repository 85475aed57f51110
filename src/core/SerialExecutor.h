// SerialExecutor: the one owner of the station's event order. Work posted to
// it runs one item at a time, in the order posted, and nobody who posts ever
// waits for another item:
// - posted while nothing runs, the work runs at once on the posting thread,
//   which then runs whatever was posted meanwhile (a card read is applied on
//   the door's own thread, without a hand-over);
// - posted while another item runs, it is queued and the poster returns; the
//   running thread runs it after its own item;
// - posted from inside the running item, it runs there and then (an event
//   that loads an agenda applies it inside the event).
// An item that waits for something outside (an agenda fetch with its time
// limit) marks itself Away: the executor still counts as responsive, and work
// posted meanwhile queues behind it.
//
// The queue is capped by count and by bytes; work beyond is refused. The
// executor has no thread of its own: it ends with its last running item.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qiv::core {

class SerialExecutor {
 public:
  struct Limits {
    size_t items = 10000;
    size_t bytes = 16u << 20;
  };

  explicit SerialExecutor(Limits limits);
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // False when the queue was full and the work was dropped. `bytes` is what
  // the work holds (its event's texts), counted against the byte cap.
  bool Post(std::function<void()> work, size_t bytes);
  // Runs the work in order and returns once it has run: at once when nothing
  // runs or when called from the running item, otherwise after the items
  // that run now (the caller waits; only threads that may wait call this).
  void Run(const std::function<void()>& work);
  // Whether a new item could start within the limit (nothing runs, or the
  // running item is Away): the watchdog's sign of life.
  bool Responsive(std::chrono::milliseconds limit);

  // Marks the running item as waiting for something outside for as long as
  // it lives; does nothing on a thread that does not run the current item.
  class Away {
   public:
    explicit Away(SerialExecutor& executor);
    ~Away();
    Away(const Away&) = delete;
    Away& operator=(const Away&) = delete;

   private:
    SerialExecutor& executor_;
    bool marked_ = false;
  };

 private:
  struct Item {
    std::function<void()> work;
    size_t bytes = 0;
  };
  // Runs the work and then the queue on this thread, which owns the executor
  // until the queue is empty. Takes lock held; returns with it released.
  void RunHere(std::unique_lock<std::mutex>& lock, const std::function<void()>& work);
  static void RunGuarded(const std::function<void()>& work);

  const Limits limits_;
  std::mutex mu_;
  std::condition_variable changed_;  // the owner left, or it is away
  std::thread::id owner_;            // the thread running items; none while idle
  bool away_ = false;
  std::deque<Item> queue_;
  size_t queuedBytes_ = 0;
};

}  // namespace qiv::core
