// StationMetrics: what a station counts for the venue's technician — card
// reads by their outcome, accepted check-ins and check-outs, how long a
// card takes to its report and to the screen, agenda loads — in a
// Prometheus registry whose text exposition /metrics serves.
//
// Every Note/Observe call is lock-free (atomic counters and buckets), so
// the dispatcher, the links and the screen worker never wait for a scrape.
// Render runs on the scraper's thread.
#pragma once

#include <prometheus/counter.h>
#include <prometheus/registry.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Time.h"

namespace qiv::core {

// How a card read at the door ended.
enum class CardRead { CheckedIn, CheckedOut, Repeat, Unknown, Issuing, Ignored };
inline constexpr size_t kCardReadKinds = 6;

// A histogram of seconds whose observations are atomic adds; its buckets
// are fixed at construction.
class AtomicHistogram {
 public:
  explicit AtomicHistogram(std::vector<double> bounds);
  void Observe(std::chrono::nanoseconds d);
  // The cumulative counts of the buckets (the last: every observation) and the sum.
  struct Counts {
    std::vector<uint64_t> cumulative;
    double sum = 0;
  };
  Counts Read() const;
  const std::vector<double>& Bounds() const { return bounds_; }

 private:
  const std::vector<double> bounds_;
  std::vector<std::atomic<uint64_t>> buckets_;  // one per bound, then +Inf
  std::atomic<uint64_t> sumNanos_{0};
};

// The values sampled when a scrape comes (links, queues, memory).
struct MetricsSample {
  size_t pendingCheckIns = 0;
  bool conferenceServerUp = false;
  std::optional<bool> serverGateUp;  // none: this station has no server gate link
  std::optional<bool> databaseUp;    // none: not used (client gate, or nothing written yet)
  size_t websocketClients = 0;
  size_t clientGates = 0;  // server gate: client gates connected now
};

class StationMetrics {
 public:
  StationMetrics();
  StationMetrics(const StationMetrics&) = delete;
  StationMetrics& operator=(const StationMetrics&) = delete;

  void NoteCardRead(CardRead result, const Time& when);
  // An accepted check-in or check-out, at the door or by hand.
  void NoteCheck(bool checkIn);
  // A screen change is wanted for a read made at `read`; the next screen
  // message pushed shows it (card-to-screen).
  void NoteScreenWanted(MonoTime read);
  void NoteScreenPushed(MonoTime now);
  void ObserveCardToReport(std::chrono::nanoseconds d) { cardToReport_.Observe(d); }
  void ObserveAgendaLoad(std::chrono::nanoseconds d) { agendaLoad_.Observe(d); }
  // The counts the conference server last sent (arrived, absent); -1 before any.
  void NoteServerCounts(int64_t arrive, int64_t absent);

  uint64_t CardReads(CardRead result) const;
  uint64_t Checks(bool checkIn) const;
  std::optional<Time> LastRead() const;
  std::pair<int64_t, int64_t> ServerCounts() const { return {serverArrive_.load(), serverAbsent_.load()}; }

  // The text exposition (format 0.0.4) of every metric, the sampled ones set from `sample`.
  std::string Render(const MetricsSample& sample);
  static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

 private:
  prometheus::Registry registry_;
  std::array<prometheus::Counter*, kCardReadKinds> cardReads_{};
  prometheus::Counter* checkIns_;
  prometheus::Counter* checkOuts_;
  AtomicHistogram cardToReport_;
  AtomicHistogram cardToScreen_;
  AtomicHistogram agendaLoad_;
  std::atomic<int64_t> lastReadUnixNanos_{0};  // 0: no read yet
  std::atomic<int64_t> screenWantedSince_{0};  // steady-clock nanoseconds; 0: none waiting
  std::atomic<int64_t> serverArrive_{-1}, serverAbsent_{-1};
};

}  // namespace qiv::core
