// KeepRunning: the body of a long-lived thread. A failure that escapes the
// body (out of descriptors or memory, say) is logged at error level as
// "<name>:<what>" and the body is run again after `pause`, so no thread ends
// the process by an exception. The body returns normally when the thread is
// to end; pause returns false when the thread is stopping and must not retry.
//
//   thread_ = std::thread([this] { KeepRunning("ConnectToServer", [&] { ConnectToServer(); },
//                                              [&] { return SleepFor(1s); }); });
#pragma once

#include <chrono>
#include <thread>

#include "common/Guard.h"

namespace qiv {

template <class Body, class Pause>
void KeepRunning(GuardName name, Body&& body, Pause&& pause) {
  while (!detail::RunGuarded(name, body))
    if (!pause()) return;
}

// A pause for threads that have no stop signal to wait on: they are asked
// again (stopped()) once it has passed.
template <class Stopped>
auto PauseThenCheck(std::chrono::milliseconds pause, Stopped stopped) {
  return [pause, stopped] {
    std::this_thread::sleep_for(pause);
    return !stopped();
  };
}

}  // namespace qiv
