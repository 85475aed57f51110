// UiQueue: hands work from any thread to the thread that owns the object (the
// UI thread) through Qt's event queue, in the order posted, never waiting for
// it. Work still queued when the object goes is dropped with it.
//
// Qt orders the posting and the receiving thread with locks of its own that a
// thread sanitizer cannot see (the system's Qt is not instrumented), so under
// one the hand-over is told to it here; otherwise what the work carries would
// be reported as touched by two threads without order.
#pragma once

#include <QObject>

#include <functional>

namespace qiv::ui {

class UiQueue : public QObject {
 public:
  using QObject::QObject;

  // Any thread.
  void Post(std::function<void()> work);

 protected:
  bool event(QEvent* e) override;
};

}  // namespace qiv::ui
