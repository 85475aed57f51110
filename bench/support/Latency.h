// What the end-to-end benchmarks print: percentiles of measured times and the
// machine's load while they ran.
#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace qiv::bench {

struct Percentiles {
  double p50 = 0, p95 = 0, p99 = 0, max = 0;
};

inline Percentiles Summary(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  return {at(0.50), at(0.95), at(0.99), ms.back()};
}

inline double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The three load averages, as `uptime` shows them.
inline std::string LoadAverage() {
  std::string one, five, fifteen;
  std::ifstream("/proc/loadavg") >> one >> five >> fifteen;
  return one + ", " + five + ", " + fifteen;
}

}  // namespace qiv::bench
