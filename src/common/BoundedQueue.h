// A blocking hand-over queue with a fixed room: Put waits while it is full
// (TryPut refuses instead), Take waits while it is empty. Close wakes both sides for good: Put then
// refuses and Take returns none, dropping what is left.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace qiv {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t room) : room_(room) {}

  bool Put(T item) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return closed_ || items_.size() < room_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
    return true;
  }

  bool TryPut(T item) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= room_) return false;
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
    return true;
  }

  std::optional<T> Take() {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (closed_) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return item;
  }

  void Close() {
    std::deque<T> dropped;  // destroyed outside the lock: an item may give something back
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(items_);
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  const size_t room_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace qiv
