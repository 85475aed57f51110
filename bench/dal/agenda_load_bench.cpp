// Agenda load (GetAgenda) from the reference conference server on loopback,
// for the demo meeting's size and for 10,000 and 50,000 attendees:
//  - BM_GetAgenda: the whole load as the station makes it: HTTP request,
//    JSON decoding, roster build and cache update. The server answers on a
//    thread of its own, so the CPU column is the station's share (the calling
//    thread's CPU time) and the wall time includes the server's answer.
//  - BM_DecodeAndApply: the station's part without the transfer: an answer
//    body fetched once, decoded and written into the cache.
//  - BM_AgendaAnswer: the server's part during a meeting (one attendee
//    checked in since the last answer), BM_FirstAgendaAnswer its first answer.
// The station's standard output (which carries the roster dump) goes to
// /dev/null while a case runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "ConferenceState.h"
#include "HttpServer.h"
#include "ScaledMeeting.h"
#include "common/Http.h"
#include "common/StationView.h"
#include "dal/ConferenceApi.h"

namespace {

using namespace qiv;

confserver::DataSet Meeting(const benchmark::State& state) {
  return bench::ScaledMeeting(std::filesystem::path(QIV_SOURCE_DIR) / "demo" / "conference",
                              static_cast<size_t>(state.range(0)));
}

// Standard output to /dev/null for the object's life.
class QuietStdout {
 public:
  QuietStdout() : saved_(::dup(STDOUT_FILENO)), devNull_(::open("/dev/null", O_WRONLY)) {
    std::fflush(stdout);
    ::dup2(devNull_, STDOUT_FILENO);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    ::close(devNull_);
  }

 private:
  int saved_, devNull_;
};

// Page faults taken by the calling thread so far: on a virtual machine each
// costs microseconds, so a first load's CPU time is much of it.
double ThreadPageFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

// A station working folder whose Config.ini names the server on loopback. The
// request limit is long so that the cases also run under valgrind.
struct StationDir {
  StationDir() {
    std::filesystem::create_directories(path);
    std::ofstream(path / "Config.ini") << "[SeverData]\nServerIP = 127.0.0.1\n[Other]\nRequestTimeout = 600\n";
  }
  ~StationDir() { std::filesystem::remove_all(path); }
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("qiv-bench-agenda-" + std::to_string(::getpid()));
};

void BM_GetAgenda(benchmark::State& state) {
  confserver::ConferenceState server(Meeting(state));
  confserver::ConferenceHttpServer http(server, "127.0.0.1", 0);
  StationDir dir;
  localcache::LocalCache cache;
  NullView view;
  dal::ConferenceApi api(cache, view, dir.path, http.Port());
  const double faults = ThreadPageFaults();
  {
    QuietStdout quiet;
    for (auto _ : state)
      if (!api.GetAgenda("")) state.SkipWithError("the agenda load failed");
  }
  state.counters["faults"] = benchmark::Counter(ThreadPageFaults() - faults, benchmark::Counter::kAvgIterations);
  state.counters["attendees"] = static_cast<double>(cache.Lock()->AllPerson.size());
}
BENCHMARK(BM_GetAgenda)->Arg(320)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeAndApply(benchmark::State& state) {
  confserver::ConferenceState server(Meeting(state));
  std::string body = server.AgendaAnswer();
  body.reserve(body.size() + kBodyReadAhead);  // the room the HTTP client leaves
  StationDir dir;
  localcache::LocalCache cache;
  NullView view;
  dal::ConferenceApi api(cache, view, dir.path);
  const double faults = ThreadPageFaults();
  {
    QuietStdout quiet;
    for (auto _ : state) api.ApplyAgenda(dal::DecodeAgendaAnswer(body));
  }
  state.counters["faults"] = benchmark::Counter(ThreadPageFaults() - faults, benchmark::Counter::kAvgIterations);
  state.counters["answer_MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BM_DecodeAndApply)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// An answer during a meeting: one attendee checked in since the last one.
void BM_AgendaAnswer(benchmark::State& state) {
  const confserver::DataSet meeting = Meeting(state);
  confserver::ConferenceState server(meeting);
  benchmark::DoNotOptimize(server.AgendaAnswer());
  size_t next = 0;
  for (auto _ : state) {
    server.CheckIn({meeting.attendees[next++ % meeting.attendees.size()].AP_ID}, true);
    benchmark::DoNotOptimize(server.AgendaAnswer());
  }
}
BENCHMARK(BM_AgendaAnswer)->Arg(320)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The first answer after the server's start: every element written anew.
void BM_FirstAgendaAnswer(benchmark::State& state) {
  const confserver::DataSet meeting = Meeting(state);
  for (auto _ : state) {
    state.PauseTiming();
    auto server = std::make_unique<confserver::ConferenceState>(meeting);
    state.ResumeTiming();
    benchmark::DoNotOptimize(server->AgendaAnswer());
  }
}
BENCHMARK(BM_FirstAgendaAnswer)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
