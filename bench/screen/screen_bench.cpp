// OnChangeProcess for one 60-item form: four attendee walls (one per mode and
// one with a people type), the group table over 40 groups, the picture wall,
// 30 single-value fields and 24 unbound items, over rosters of 500, 5,000 and
// 50,000 attendees. Each push is written out as the JSON text the hub sends.
// Two cases: a run as after each check-in, and the first run after a load.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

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

// A session of `size` attendees in 40 groups and four categories, half checked in.
void FillSession(localcache::LocalCache::Locked& cache, int size) {
  std::mt19937 random(7);
  cache->CurrentCongress.Co_Name = "代表大会";
  cache->CurrentAgenda.Ag_Name = "第一次全体会议";
  for (int g = 0; g < 40; ++g) {
    const std::string id = "G" + std::to_string(g);
    cache->MGroups[id] = {.Id = id, .Gr_name = "代表团" + std::to_string(g)};
  }
  std::vector<model::T_AgendaPerson> roster;
  for (int i = 0; i < size; ++i) {
    model::T_StaffInfo s;
    s.St_ID = fmt::format("{:08x}{:08x}", random(), i);  // ids in no particular order, as from the server
    s.St_Name = "代表" + std::to_string(i);
    s.St_CategoryID = i % 4 == 0 ? "" : std::to_string(i % 4);
    s.St_GroupID = "G" + std::to_string(i % 40);
    s.St_Image = "PersonImage/" + s.St_ID + ".jpg";
    model::T_AgendaPerson p;
    p.AP_ID = "ap-" + std::to_string(i);
    p.AP_StaffID = s.St_ID;
    p.AP_CodeNum = std::to_string(100000 + random() % 900000);
    p.AP_VotePower = p.AP_ReportPower = 1;
    p.AP_CheckState = i % 2;
    p.AP_CheckInTime = Time::FromUnix(1709600000 + static_cast<int64_t>(random() % 7200), 0, 8 * 3600);
    cache->MStIDStaffInfo[s.St_ID] = s;
    roster.push_back(std::move(p));
  }
  cache.ReplaceRoster(std::move(roster));
  NullView view;
  cache->UpdateStatisticsNumShow(view);
  if (!cache->AllPerson.empty()) cache->CurrentPerson = cache->Currentreportper = cache->AllPerson[0];

  cache->CurrentScreenSessionStatus = 1;
  cache->AllScren = {{.Id = "door-demo-1", .Scr_sortid = kBigScreenSortId}};
  cache->MIDScren["door-demo-1"] = cache->AllScren[0];
  cache->AllScrenForm = {{.Id = "form-1", .Sf_screenid = "door-demo-1", .Sf_content = bench::SixtyItemForm()}};
  cache->AllScreenFormEvent = {{.Id = "event-1", .Sfe_screenid = "door-demo-1", .Sfe_sf_id = "form-1",
                               .Sfe_typename = "1"}};
}

// A working directory naming the door, a session of `size` attendees and an
// engine over it.
struct BenchStation {
  explicit BenchStation(int size)
      : dir(std::filesystem::temp_directory_path() / ("qiv-screen-bench-" + std::to_string(getpid()))),
        engine(cache, pusher, dir) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Config.ini") << "[CheckInDoor]\nDoorName=door-demo-1\n";
    auto state = cache.Lock();
    FillSession(state, size);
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
