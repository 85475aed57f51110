/*
 * Pairs a single worker thread with the UI event queue: Start sends the call to the worker, and
 * the closure it yields comes back through Post to the UI thread, which lifts the busy state
 * before running it.
 */
#include "ui/RemoteCalls.h"

#include <QCursor>

#include "common/Guard.h"

namespace qiv::ui {

RemoteCalls::RemoteCalls() : worker_(64) {}

RemoteCalls::~RemoteCalls() = default;

bool RemoteCalls::Start(QWidget* window, QWidget* button, std::function<std::function<void()>()> call) {
  QPointer<QWidget> w(window), b(button);
  const bool posted = worker_.Post([this, w, b, call = std::move(call)] {
    // A call that fails still gives its button back.
    std::function<void()> done;
    Guard("operator call", [&] { done = call(); });
    Post([this, w, b, done = std::move(done)] {
      --running_;
      Busy(w, b, false);
      if (done) done();
    });
  });
  if (!posted) return false;
  // Counting after the post is no race: the hand-back needs the UI event loop, which gets its turn
  // only after Start returns.
  ++running_;
  Busy(w, b, true);
  return true;
}

void RemoteCalls::Busy(QWidget* window, QWidget* button, bool busy) {
  if (button) button->setEnabled(!busy);
  if (!window) return;
  if (busy)
    window->setCursor(Qt::BusyCursor);
  else
    window->unsetCursor();
}

}  // namespace qiv::ui
