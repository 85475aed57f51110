// Agenda load (GetAgenda) from the reference conference server on loopback:
// HTTP request, JSON decoding, roster build and cache update, for the demo
// meeting and for a meeting of 10,000 attendees. The station's standard
// output (which carries the roster dump) goes to /dev/null while it runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "ConferenceState.h"
#include "DataSet.h"
#include "HttpServer.h"
#include "common/StationView.h"
#include "dal/ConferenceApi.h"

namespace {

using namespace qiv;

confserver::DataSet Scaled(size_t attendees) {
  confserver::DataSet d = confserver::LoadDataSet(std::filesystem::path(QIV_SOURCE_DIR) / "demo" / "conference");
  const auto base = d.attendees;
  d.attendees.clear();
  for (size_t i = 0; i < attendees; ++i) {
    auto p = base[i % base.size()];
    p.AP_ID = "ap" + std::to_string(i);
    p.AP_StaffInfo.St_ID = p.AP_StaffID = "st" + std::to_string(i);
    char card[16];
    std::snprintf(card, sizeof card, "%08zx7e", i);
    p.AP_StaffInfo.St_ViceCardNum = card;
    d.attendees.push_back(std::move(p));
  }
  return d;
}

void BM_GetAgenda(benchmark::State& state) {
  confserver::ConferenceState server(Scaled(static_cast<size_t>(state.range(0))));
  confserver::ConferenceHttpServer http(server, "127.0.0.1", 0);
  const auto dir = std::filesystem::temp_directory_path() / "qiv-bench-agenda";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "Config.ini") << "[SeverData]\nServerIP = 127.0.0.1\n";
  localcache::LocalCache cache;
  NullView view;
  dal::ConferenceApi api(cache, view, dir, http.Port());
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, STDOUT_FILENO);
  for (auto _ : state) api.GetAgenda("");
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(devNull);
  state.counters["attendees"] = static_cast<double>(cache.Lock()->AllPerson.size());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GetAgenda)->Arg(320)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The conference server's side of it: building and writing the answer.
void BM_AgendaAnswer(benchmark::State& state) {
  confserver::ConferenceState server(Scaled(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(server.AgendaAnswer().dump());
}
BENCHMARK(BM_AgendaAnswer)->Arg(320)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
