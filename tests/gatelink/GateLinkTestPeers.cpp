/*
 * Gives gate link tests a thread-safe log of device events, a reader for length-prefixed records,
 * and small builders for frames, settings and timings. Device code calls the recorder's handler
 * while the test thread blocks until enough events are in; both share one mutex-guarded list.
 */
#include "GateLinkTestPeers.h"

#include <gtest/gtest.h>

namespace qiv::gatelink::test {

// The handler captures this, so the recorder must outlive whatever holds it.
device::DeviceEventHandler EventRecorder::Handler() {
  return [this](device::EventArgSource s, device::EventArgType t, const std::vector<device::SeatChangeEventArg>& list) {
    std::lock_guard lock(mu_);
    for (const auto& arg : list) events_.push_back({s, t, arg});
    cv_.notify_all();
  };
}

// Returns a copy of everything recorded so far: more than n if extra events came, fewer after a
// timeout, because EXPECT_GE lets the test continue.
std::vector<RecordedEvent> EventRecorder::WaitFor(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
  EXPECT_GE(events_.size(), n) << "events did not arrive";
  return events_;
}

std::vector<RecordedEvent> EventRecorder::Events() {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<Bytes> ReadRecords(TestPeer& peer, size_t n, std::chrono::milliseconds timeout) {
  std::vector<Bytes> payloads;
  while (payloads.size() < n) {
    const auto header = peer.ReadExactly(8, timeout);
    if (!header) break;
    EXPECT_EQ((*header)[0], 1) << "record type";
    // Little-endian length: 2C 01 00 00 gives 300.
    const size_t length = (*header)[4] | (*header)[5] << 8 | (*header)[6] << 16 | (*header)[7] << 24;
    // The timeout starts afresh for each read, so the whole call can outlast it.
    const auto payload = peer.ReadExactly(length, timeout);
    if (!payload) break;
    payloads.push_back(*payload);
  }
  return payloads;
}

Bytes CheckedFrame(uint8_t cmd, uint8_t cnst, std::string_view data) {
  return FullCheckSum(MakeFrame(cmd, cnst, data));
}

void WriteServerAddresses(const qiv::test::TempDir& dir, const std::string& serverIp, const std::string& backupIp) {
  dir.Write("Config.ini", "[SeverData]\nServerIP = " + serverIp + "\nBackUpServerIP = " + backupIp + "\n");
}

// Fields not set here keep their GateLinkTimings defaults.
GateLinkTimings FastTimings() {
  GateLinkTimings t;
  t.reconnectInterval = 100ms;
  t.announceInterval = 200ms;
  t.directConnectWait = 20ms;
  t.connectTimeout = 1s;
  t.peerWriteTimeout = 1s;
  t.linkTimeout = 2s;
  t.clientIdleTimeout = 2s;
  return t;
}

}  // namespace qiv::gatelink::test
