/*
 * Counts card reads and check-ins, times three latencies and renders them, with a sample from the
 * caller, as Prometheus text. Counters live in a registry, while the histograms are arrays of
 * atomics that threads add to without a lock. A card-to-screen time takes two calls:
 * NoteScreenWanted stores the time of the read, and NoteScreenPushed takes it out and records the
 * difference. Render collects the registry and appends gauges and histograms built at that moment.
 */
#include "core/StationMetrics.h"

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>

namespace qiv::core {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Indexed by the numeric value of CardRead, so the order must match that enum. Too few entries
// would still compile and leave null pointers at the end.
constexpr std::array<const char*, kCardReadKinds> kCardReadLabels{"checked_in", "checked_out", "repeat",
                                                                   "unknown",    "issuing",     "ignored"};

// A card's way to the conference server or the screen is milliseconds; a
// link outage makes it seconds to minutes.
const std::vector<double> kLatencyBounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                         0.25,  0.5,    1,     2.5,  5,     15,   60};
// In seconds and ascending, as the binary search in Observe requires.
const std::vector<double> kLoadBounds{0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};

// Counted from the monotonic clock's epoch, so a value has meaning only as a difference from
// another.
int64_t SteadyNanos(MonoTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

MetricFamily Gauge(std::string name, std::string help, double value) {
  ClientMetric m;
  m.gauge.value = value;
  return {std::move(name), std::move(help), MetricType::Gauge, {m}};
}

MetricFamily Histogram(std::string name, std::string help, const AtomicHistogram& h) {
  const AtomicHistogram::Counts counts = h.Read();
  ClientMetric m;
  // Taken from the last cumulative bucket, so the total always agrees with the +Inf bucket, as the
  // format requires.
  m.histogram.sample_count = counts.cumulative.back();
  m.histogram.sample_sum = counts.sum;
  for (size_t i = 0; i < counts.cumulative.size(); ++i) {
    // There is one more count than there are bounds, so the last pass gets infinity.
    const double bound = i < h.Bounds().size() ? h.Bounds()[i] : std::numeric_limits<double>::infinity();
    m.histogram.bucket.push_back({counts.cumulative[i], bound});
  }
  return {std::move(name), std::move(help), MetricType::Histogram, {m}};
}

// The process's resident set, from /proc (0 where it cannot be read).
double ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  // The file counts in pages and its second field is the resident size: 2,560 pages of 4,096 bytes
  // are 10,485,760 bytes.
  if (!(statm >> size >> resident)) return 0;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

// The extra bucket takes what lies above the last bound. It is sized from the member, because the
// parameter has been moved from.
AtomicHistogram::AtomicHistogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)), buckets_(bounds_.size() + 1) {}

void AtomicHistogram::Observe(std::chrono::nanoseconds d) {
  const double seconds = std::chrono::duration<double>(d).count();
  // Finds the first bound not below the value, so a value equal to a bound belongs to it, as
  // Prometheus's inclusive limits expect. With kLatencyBounds, 3 ms gives index 2 (0.005) and 90 s
  // gives index 14, the extra bucket.
  const size_t i = std::lower_bound(bounds_.begin(), bounds_.end(), seconds) - bounds_.begin();
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  // A negative duration adds 0; cast to unsigned it would add a huge number.
  sumNanos_.fetch_add(static_cast<uint64_t>(std::max<int64_t>(0, d.count())), std::memory_order_relaxed);
}

AtomicHistogram::Counts AtomicHistogram::Read() const {
  Counts c;
  uint64_t running = 0;
  // Buckets hold separate counts and are summed up here: 2, 0, 3 become 2, 2, 5. The loads are not
  // one snapshot, so an Observe running meanwhile may show in a count and not yet in the sum.
  for (const auto& b : buckets_) c.cumulative.push_back(running += b.load(std::memory_order_relaxed));
  c.sum = static_cast<double>(sumNanos_.load(std::memory_order_relaxed)) / 1e9;
  return c;
}

StationMetrics::StationMetrics()
    : cardToReport_(kLatencyBounds), cardToScreen_(kLatencyBounds), agendaLoad_(kLoadBounds) {
  auto& reads = prometheus::BuildCounter()
                    .Name("qiv_card_reads_total")
                    .Help("Card reads at this station's door, by how they ended")
                    .Register(registry_);
  // All labels are added up front, so each series shows 0 before its first event, and NoteCardRead
  // needs only an index, not a label lookup.
  for (size_t i = 0; i < kCardReadKinds; ++i) cardReads_[i] = &reads.Add({{"result", kCardReadLabels[i]}});
  auto& checks = prometheus::BuildCounter()
                     .Name("qiv_checkins_total")
                     .Help("Check-ins (in) and check-outs (out) accepted at this station, at the door or by hand")
                     .Register(registry_);
  checkIns_ = &checks.Add({{"direction", "in"}});
  checkOuts_ = &checks.Add({{"direction", "out"}});
}

void StationMetrics::NoteCardRead(CardRead result, const Time& when) {
  cardReads_[static_cast<size_t>(result)]->Increment();
  // Seconds and nanoseconds are packed into one value, so a reader never sees halves of two reads.
  // An int64 holds this until the year 2262.
  lastReadUnixNanos_.store(when.Unix() * 1'000'000'000 + when.Nanos(), std::memory_order_relaxed);
}

void StationMetrics::NoteCheck(bool checkIn) { (checkIn ? checkIns_ : checkOuts_)->Increment(); }

// The earliest read not yet on screen is kept: the push that follows shows them all.
void StationMetrics::NoteScreenWanted(MonoTime read) {
  int64_t none = 0;
  // Stores only while the slot is 0, which means nothing is waiting. The time is raised to at
  // least 1 so that it cannot look like an empty slot. Reads at 100 ms and 150 ms followed by a
  // push at 180 ms record a single 80 ms.
  screenWantedSince_.compare_exchange_strong(none, std::max<int64_t>(1, SteadyNanos(read)));
}

void StationMetrics::NoteScreenPushed(MonoTime now) {
  // Takes and clears in one step, so two pushes at the same time cannot both record the same read.
  const int64_t since = screenWantedSince_.exchange(0);
  if (since != 0) cardToScreen_.Observe(std::chrono::nanoseconds(SteadyNanos(now) - since));
}

void StationMetrics::NoteServerCounts(int64_t arrive, int64_t absent) {
  serverArrive_ = arrive;
  serverAbsent_ = absent;
}

uint64_t StationMetrics::CardReads(CardRead result) const {
  // The library keeps counters as doubles, which are exact for whole numbers up to 2^53.
  return static_cast<uint64_t>(cardReads_[static_cast<size_t>(result)]->Value());
}

uint64_t StationMetrics::Checks(bool checkIn) const {
  return static_cast<uint64_t>((checkIn ? checkIns_ : checkOuts_)->Value());
}

std::optional<Time> StationMetrics::LastRead() const {
  const int64_t nanos = lastReadUnixNanos_.load(std::memory_order_relaxed);
  // 0 means no read so far. Otherwise the split undoes the packing: 1,500,000,000 gives 1 s and
  // 500,000,000 ns.
  if (nanos == 0) return std::nullopt;
  return Time::FromUnix(nanos / 1'000'000'000, static_cast<int32_t>(nanos % 1'000'000'000), 0).Local();
}

std::string StationMetrics::Render(const MetricsSample& s) {
  // Collect returns its own vector, so the families appended below do not enter the registry and
  // each call starts afresh.
  std::vector<MetricFamily> families = registry_.Collect();
  families.push_back(Gauge("qiv_pending_checkins", "Check-ins accepted and not yet delivered (journal entries)",
                           static_cast<double>(s.pendingCheckIns)));
  // One family holds a sample per peer, since the text format wants all series of a metric name in
  // one group.
  MetricFamily links{"qiv_link_up", "1 while the link to the peer is up, 0 while it is down", MetricType::Gauge, {}};
  const auto addLink = [&](const char* peer, std::optional<bool> up) {
    if (!up) return;  // a peer this station does not use has no series
    ClientMetric m;
    m.label = {{"peer", peer}};
    m.gauge.value = *up ? 1 : 0;
    links.metric.push_back(std::move(m));
  };
  addLink("conference_server", s.conferenceServerUp);
  addLink("server_gate", s.serverGateUp);
  addLink("database", s.databaseUp);
  families.push_back(std::move(links));
  families.push_back(Gauge("qiv_websocket_clients", "Display pages connected to the WebSocket hub",
                           static_cast<double>(s.websocketClients)));
  families.push_back(
      Gauge("qiv_client_gates", "Client gates connected to this server gate", static_cast<double>(s.clientGates)));
  // The histograms live outside the registry, so each render converts them from a fresh Read.
  families.push_back(Histogram("qiv_card_to_report_seconds",
                               "From a card read to its check-in report handed to the conference server's link",
                               cardToReport_));
  families.push_back(Histogram("qiv_card_to_screen_seconds",
                               "From a card read to the next screen message pushed to the display", cardToScreen_));
  families.push_back(Histogram("qiv_agenda_load_seconds", "Agenda loads from the conference server", agendaLoad_));
  families.push_back(
      Gauge("qiv_process_resident_memory_bytes", "Resident memory of the station process", ResidentBytes()));
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace qiv::core
