// OnChangeProcess for one 60-item form: four attendee walls (one per mode and
// one with a people type), the group table over 40 groups, the picture wall,
// 30 single-value fields and 24 unbound items, over rosters of 500, 5,000 and
// 50,000 attendees. Each push is written out as the JSON text the hub sends.
// Two cases: a run as after each check-in, and the first run after a load.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>


#include "BenchSession.h"
#include "screen/ScreenEngine.h"

namespace qiv::screen {
namespace {

using model::OJson;

class TextPusher : public ScreenPusher {
 public:
  void ServerSendHTMLScreenDataChange(const localcache::AnyMap& resultmap, const std::string&) override {
    bytes += resultmap.dump().size();
  }
  size_t bytes = 0;
};

// A working directory naming the door, a session of `size` attendees and an
// engine over it.
struct BenchStation {
  explicit BenchStation(int size)
      : dir(std::filesystem::temp_directory_path() / ("qiv-screen-bench-" + std::to_string(getpid()))),
        engine(cache, pusher, dir) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Config.ini") << "[CheckInDoor]\nDoorName=door-demo-1\n";
    auto state = cache.Lock();
    bench::FillSession(state, size, "door-demo-1", /*checkedInEvery=*/2);  // half checked in
  }
  ~BenchStation() { std::filesystem::remove_all(dir); }
  void Report(benchmark::State& state) const {
    state.counters["pushed_bytes"] = static_cast<double>(pusher.bytes) / static_cast<double>(state.iterations());
  }

  // One change run, from the request until its messages are pushed by the screen worker.
  void Run() {
    engine.OnChangeProcess();
    engine.WaitIdle();
  }

  std::filesystem::path dir;
  localcache::LocalCache cache;
  TextPusher pusher;
  ScreenEngine engine;
};

// A run as after each check-in: the roster layout was built by an earlier run.
void BM_OnChangeProcess(benchmark::State& state) {
  BenchStation station(static_cast<int>(state.range(0)));
  station.Run();
  station.pusher.bytes = 0;
  for (auto _ : state) station.Run();
  station.Report(state);
}

// The first run after a load, which builds the roster layout again.
void BM_FirstRunAfterLoad(benchmark::State& state) {
  BenchStation station(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    ++station.cache.Lock()->RosterGeneration;  // as a load replacing the roster does
    state.ResumeTiming();
    station.Run();
  }
  station.Report(state);
}

BENCHMARK(BM_OnChangeProcess)
    ->Arg(500)
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FirstRunAfterLoad)
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace qiv::screen

BENCHMARK_MAIN();
