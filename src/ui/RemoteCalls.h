// RemoteCalls: the operator's calls that reach the conference server or the
// database run here, on a worker thread, one after another, so no window
// waits on the network. While a call runs, its button is disabled and its
// window shows the busy cursor; the result is handed back on the UI thread,
// where the caller shows it (dialog, refreshed list). A window closed
// meanwhile is simply not touched.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <type_traits>
#include <utility>

#include "core/TaskThread.h"
#include "ui/UiQueue.h"

namespace qiv::ui {

class RemoteCalls : public UiQueue {
 public:
  RemoteCalls();
  ~RemoteCalls() override;  // lets a running call end, drops the queued ones

  // Runs work on the worker; done(result) (done() for a work without a
  // result) follows on the UI thread. button
  // (optional) stays disabled and window shows the busy cursor until then.
  // False when the queue is full (the call is not made).
  template <class Work, class Done>
  bool Run(QWidget* window, QWidget* button, Work work, Done done) {
    return Start(window, button, [work = std::move(work), done = std::move(done)]() -> std::function<void()> {
      if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
        work();
        return done;
      } else {
        return [done, result = work()] { done(result); };
      }
    });
  }

  // Calls started and not yet handed back.
  int Running() const { return running_; }

 private:
  // call runs on the worker and returns what is to run on the UI thread.
  bool Start(QWidget* window, QWidget* button, std::function<std::function<void()>()> call);
  void Busy(QWidget* window, QWidget* button, bool busy);

  int running_ = 0;  // UI thread only
  core::TaskThread worker_;
};

}  // namespace qiv::ui
