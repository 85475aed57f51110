// A member record held by value whose copies share one body until one of
// them changes it, and that takes no body while it is empty. The roster is
// held twice (and again in every screen run's frozen state), and an
// attendee's staff record is most of an attendee's size while it changes
// only when the attendee is read anew; so copies of an attendee share it.
#pragma once

#include <atomic>
#include <memory>

namespace qiv::model {

template <class R>
class CopyOnWrite {
 public:
  using element_type = R;

  CopyOnWrite() = default;

  const R& operator*() const { return body_ ? *body_ : Empty(); }
  const R* operator->() const { return &**this; }

  // The body for writing, made the copy's own first when another copy shares it.
  R& Edit() {
    if (!body_) {
      body_ = std::make_shared<R>();
    } else if (body_.use_count() > 1) {
      body_ = std::make_shared<R>(*body_);
    } else {
      // Another thread may just have dropped its copy: its last reads of the
      // body come before this write.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *body_;
  }

  // Takes other's body when the two hold equal records, so that a reader of
  // many records keeps one body for the equal ones; true when it did.
  bool ShareIfEqual(const CopyOnWrite& other) {
    if (!body_ || !other.body_ || !(*body_ == *other.body_)) return false;
    body_ = other.body_;
    return true;
  }

  CopyOnWrite& operator=(R value) {
    body_ = std::make_shared<R>(std::move(value));
    return *this;
  }

 private:
  static const R& Empty() {
    static const R empty{};
    return empty;
  }

  std::shared_ptr<R> body_;  // written only through Edit, which detaches it first
};

}  // namespace qiv::model
