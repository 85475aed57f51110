// TaskThread: one worker thread that runs posted tasks in order, so a caller
// (the UI thread) hands work off without waiting for it. The queue has a fixed
// room: a post beyond it is refused. The destructor drops what has not
// started, lets the running task finish and joins the thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qiv::core {

class TaskThread {
 public:
  explicit TaskThread(size_t room = 16);
  ~TaskThread();
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;

  // False when the queue is full or the thread is stopping.
  bool Post(std::function<void()> task);
  // Waits until every task posted so far has run (tests, shutdown order).
  void Drain();

 private:
  void Run();

  const size_t room_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qiv::core
