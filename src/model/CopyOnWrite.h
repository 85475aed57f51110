// A member record held by value whose copies share one body until one of
// them changes it, and that takes no body while it is empty. The roster is
// held twice (and again in every screen run's frozen state), and an
// attendee's staff record is most of an attendee's size while it changes
// only when the attendee is read anew; so copies of an attendee share it.
#pragma once

#include <utility>

#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>

namespace qiv::model {

template <class R>
class CopyOnWrite {
 public:
  using element_type = R;

  const R& operator*() const { return body_ ? body_->value : Empty(); }
  const R* operator->() const { return &**this; }

  // The body for writing, made the copy's own first when another copy shares
  // it. The count is read with acquire order: whatever a copy dropped on
  // another thread read of the body comes before this write.
  R& Edit() {
    if (!body_) {
      body_ = new Body();
    } else if (body_->use_count() > 1) {
      body_ = new Body(body_->value);
    }
    return body_->value;
  }

  // Takes other's body when the two hold equal records, so that a reader of
  // many records keeps one body for the equal ones; true when it did.
  bool ShareIfEqual(const CopyOnWrite& other) {
    if (!body_ || !other.body_ || !(body_->value == other.body_->value)) return false;
    body_ = other.body_;
    return true;
  }

  CopyOnWrite& operator=(R value) {
    body_ = new Body(std::move(value));
    return *this;
  }

 private:
  struct Body : boost::intrusive_ref_counter<Body> {  // counted atomically
    Body() = default;
    explicit Body(R v) : value(std::move(v)) {}
    R value;
  };

  static const R& Empty() {
    static const R empty{};
    return empty;
  }

  boost::intrusive_ptr<Body> body_;  // written only through Edit, which detaches it first
};

}  // namespace qiv::model
