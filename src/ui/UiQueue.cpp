#include "ui/UiQueue.h"

#include <QCoreApplication>
#include <QEvent>

#if defined(__SANITIZE_THREAD__)
#define QIV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QIV_TSAN 1
#endif
#endif
#ifdef QIV_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace qiv::ui {
namespace {

constexpr auto kWork = static_cast<QEvent::Type>(QEvent::User + 1);

// The event's address is the token: everything written before the post is
// ordered before everything the receiving thread reads of it.
void HandOver([[maybe_unused]] QEvent* e) {
#ifdef QIV_TSAN
  __tsan_release(e);
#endif
}

void TakeOver([[maybe_unused]] QEvent* e) {
#ifdef QIV_TSAN
  __tsan_acquire(e);
#endif
}

class WorkEvent : public QEvent {
 public:
  explicit WorkEvent(std::function<void()> w) : QEvent(kWork), work(std::move(w)) {}
  // Also reached without event(): Qt drops the queued events of a receiver that goes.
  ~WorkEvent() override { TakeOver(this); }
  std::function<void()> work;
};

}  // namespace

void UiQueue::Post(std::function<void()> work) {
  auto* e = new WorkEvent(std::move(work));
  HandOver(e);
  QCoreApplication::postEvent(this, e);
}

bool UiQueue::event(QEvent* e) {
  TakeOver(e);  // before the type is read: the event may come from another thread
  if (e->type() != kWork) return QObject::event(e);
  static_cast<WorkEvent*>(e)->work();
  return true;
}

}  // namespace qiv::ui
