// HallWatch: the server gate's view of its hall. Every kPollEvery it asks
// each client gate that has connected during the current meeting for its
// /healthz (on the port of this station's own web service), all at once,
// each within kAnswerLimit; a gate that does not answer keeps the last
// answer it gave (its counts freeze) and is marked as not answering.
//
// The polls run on the watch's own thread and I/O context, never on the
// dispatcher's, and take no state lock. Start/Stop own that thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/RetryTimer.h"

namespace qiv::core {

class StationHealth;

class HallWatch {
 public:
  static constexpr std::chrono::milliseconds kPollEvery{2000};
  static constexpr std::chrono::milliseconds kAnswerLimit{1000};
  static constexpr size_t kMaxGates = 256;           // remembered client gates
  static constexpr size_t kMaxAnswerBytes = 64 * 1024;  // of one gate's answer

  // connectedHosts: the client gates connected now (the gate link's table).
  HallWatch(StationHealth& self, std::function<std::vector<std::string>()> connectedHosts, int port);
  ~HallWatch();  // Stop()
  HallWatch(const HallWatch&) = delete;
  HallWatch& operator=(const HallWatch&) = delete;

  void Start();
  void Stop();

  // {"server_gate": this station's health, "gates": [{"address", "answering",
  //  "since_answer_s", "health"}]} with the gates in the order they first connected.
  nlohmann::ordered_json Overview();

 private:
  struct Gate {
    std::string host;
    bool answering = false;
    std::chrono::steady_clock::time_point lastAnswer{};
    nlohmann::ordered_json health;  // the last answer; null before the first
  };
  std::vector<std::string> GatesToPoll();
  void Poll(const std::vector<std::string>& hosts);

  StationHealth& self_;
  const std::function<std::vector<std::string>()> connectedHosts_;
  const int port_;

  std::mutex gatesMu_;
  std::vector<Gate> gates_;
  std::string meeting_;  // the agenda the gates belong to

  RetryTimer poller_;  // last: its thread uses the members above
};

}  // namespace qiv::core
