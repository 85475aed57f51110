// Helpers of the gate link tests: an event recorder standing in for the
// dispatcher, record reading for a test conference server, settings.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "LoopbackPeer.h"
#include "TestSupport.h"
#include "device/QIVDevice.h"
#include "gatelink/QivNetworkComController.h"

namespace qiv::gatelink::test {

using namespace std::chrono_literals;
using qiv::test::TestListener;
using qiv::test::TestPeer;

struct RecordedEvent {
  device::EventArgSource source;
  device::EventArgType type;
  device::SeatChangeEventArg arg;
};

// Stands in for the dispatcher: keeps every event it is called with.
class EventRecorder {
 public:
  device::DeviceEventHandler Handler();
  // The first n events, once that many arrived (fails the test otherwise).
  std::vector<RecordedEvent> WaitFor(size_t n, std::chrono::milliseconds timeout = 5s);
  std::vector<RecordedEvent> Events();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

// Reads n type-1 records from a test conference server's connection and
// returns their payloads; fewer when they do not arrive in time.
std::vector<Bytes> ReadRecords(TestPeer& peer, size_t n, std::chrono::milliseconds timeout = 5s);

Bytes CheckedFrame(uint8_t cmd, uint8_t cnst, std::string_view data);

// Writes Config.ini with the server addresses into dir.
void WriteServerAddresses(const qiv::test::TempDir& dir, const std::string& serverIp, const std::string& backupIp);

// Short pauses so the tests run in well under a second per case.
GateLinkTimings FastTimings();

template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace qiv::gatelink::test
