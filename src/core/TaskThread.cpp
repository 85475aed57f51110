/*
 * Callers queue tasks under mu_ and one worker takes them out in order, running each with the lock
 * released. A single condition variable serves both the worker and Drain, hence notify_all.
 */
#include "core/TaskThread.h"

#include "common/Guard.h"

namespace qiv::core {

TaskThread::TaskThread(size_t room) : room_(room), thread_([this] { Run(); }) {}

TaskThread::~TaskThread() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    tasks_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

bool TaskThread::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    // The running task has left the queue, so room 16 allows sixteen waiting besides it.
    if (stopping_ || tasks_.size() >= room_) return false;
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
  return true;
}

void TaskThread::Drain() {
  std::unique_lock lock(mu_);
  // busy_ covers the task already popped but not finished.
  changed_.wait(lock, [&] { return stopping_ || (tasks_.empty() && !busy_); });
}

void TaskThread::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    if (stopping_) break;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    busy_ = true;
    lock.unlock();
    Guard("TaskThread", task);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
  busy_ = false;
  changed_.notify_all();
}

}  // namespace qiv::core
