#include "core/SerialExecutor.h"

#include <exception>
#include <utility>

#include "common/Log.h"

namespace qiv::core {

SerialExecutor::SerialExecutor(Limits limits) : limits_(limits) {}

bool SerialExecutor::Post(std::function<void()> work, size_t bytes) {
  std::unique_lock lock(mu_);
  if (owner_ == std::this_thread::get_id()) {
    lock.unlock();
    RunGuarded(work);
    return true;
  }
  if (owner_ != std::thread::id()) {
    if (queue_.size() >= limits_.items || queuedBytes_ + bytes > limits_.bytes) return false;
    queue_.push_back({std::move(work), bytes});
    queuedBytes_ += bytes;
    return true;
  }
  RunHere(lock, [&] { RunGuarded(work); });
  return true;
}

void SerialExecutor::Run(const std::function<void()>& work) {
  std::unique_lock lock(mu_);
  if (owner_ == std::this_thread::get_id()) {
    lock.unlock();
    work();
    return;
  }
  changed_.wait(lock, [&] { return owner_ == std::thread::id(); });
  RunHere(lock, work);
}

// The queue is emptied also when the work throws: what was posted meanwhile
// keeps its turn, and the exception reaches the caller afterwards.
void SerialExecutor::RunHere(std::unique_lock<std::mutex>& lock, const std::function<void()>& work) {
  owner_ = std::this_thread::get_id();
  lock.unlock();
  std::exception_ptr failure;
  try {
    work();
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  while (!queue_.empty()) {
    Item next = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= next.bytes;
    lock.unlock();
    RunGuarded(next.work);
    next = {};  // what the work holds goes before the lock is taken again
    lock.lock();
  }
  owner_ = std::thread::id();
  away_ = false;
  changed_.notify_all();
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
}

void SerialExecutor::RunGuarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    QLOG_ERROR("event failed: ", e.what());
  } catch (...) {
    QLOG_ERROR("event failed");
  }
}

bool SerialExecutor::Responsive(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return owner_ == std::thread::id() || away_; });
}

SerialExecutor::Away::Away(SerialExecutor& executor) : executor_(executor) {
  std::lock_guard lock(executor_.mu_);
  if (executor_.owner_ != std::this_thread::get_id() || executor_.away_) return;
  marked_ = executor_.away_ = true;
  executor_.changed_.notify_all();
}

SerialExecutor::Away::~Away() {
  if (!marked_) return;
  std::lock_guard lock(executor_.mu_);
  executor_.away_ = false;
}

}  // namespace qiv::core
