// The door path, end to end: a card frame written on a pseudo-terminal →
// the station's door reader and event thread → dispatcher (check-in, journal)
// → message connection → the check-in (49) handled by the reference
// conference server's gate side, which applies it to its attendees. The
// station is a client gate of that server (in process, on loopback) with a
// meeting of 5,000 attendees. In the same run, the raw path as a baseline:
// bytes written on another pseudo-terminal, read by a thread that sends them
// over a TCP connection, read at its other end; no station logic.
//
//   door_path_bench [--reads N] [--burst N] [--scrape-hz N]
//
// Prints p50/p99/max of both paths over N sequential reads (default 2,000),
// each a new attendee, and the reads per second of N back-to-back reads
// (default 1,000) on both paths. With --scrape-hz the station also serves
// /metrics and /healthz as the program does, and a scraper fetches /metrics
// that many times a second over HTTP while the reads run.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "ConferenceState.h"
#include "DoorPty.h"
#include "ScaledMeeting.h"
#include "GateSide.h"
#include "HttpServer.h"
#include "Latency.h"
#include "common/Log.h"
#include "common/StationView.h"
#include "core/Station.h"
#include "core/StationHealth.h"
#include "core/VenueRoutes.h"
#include "web/ClientManager.h"
#include "web/WebService.h"
#include "screen/ScreenPusher.h"

namespace {

using namespace qiv;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr size_t kAttendees = 5000;

class NoScreens final : public screen::ScreenPusher {
 public:
  void ServerSendHTMLScreenDataChange(const localcache::AnyMap&, const std::string&) override {}
};

// Counts the check-ins the conference server applied, with the time of the last.
class Arrivals final : public confserver::CheckInListener {
 public:
  void OnCheckInChanged(const std::vector<std::string>& apIds, bool checkedIn) override {
    if (!checkedIn) return;
    std::lock_guard lock(mu_);
    count_ += apIds.size();
    last_ = Steady::now();
    changed_.notify_all();
  }
  // Waits until `count` check-ins have arrived; the time the last one did.
  std::optional<Steady::time_point> WaitFor(size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    if (!changed_.wait_for(lock, limit, [&] { return count_ >= count; })) return std::nullopt;
    return last_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  size_t count_ = 0;
  Steady::time_point last_;
};

// The raw path: what arrives on the pty's slave goes out on a TCP connection
// as it is; Receive reads it at the connection's far end.
class RawRelay {
 public:
  explicit RawRelay(const std::string& slave) : out_(io_), in_(io_) {
    asio::ip::tcp::acceptor acceptor(io_, {asio::ip::make_address("127.0.0.1"), 0});
    out_.connect(acceptor.local_endpoint());
    acceptor.accept(in_);
    out_.set_option(asio::ip::tcp::no_delay(true));
    forwarder_ = std::make_unique<bench::PtyForwarder>(
        slave, [this](const char* bytes, size_t n) { asio::write(out_, asio::buffer(bytes, n)); });
  }
  // Reads until `bytes` bytes have arrived.
  void Receive(size_t bytes) {
    std::vector<char> buf(bytes);
    asio::read(in_, asio::buffer(buf));
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket out_, in_;
  std::unique_ptr<bench::PtyForwarder> forwarder_;
};

constexpr size_t kCardFrameSize = 8;  // 7E 06 01 + four card bytes + 7E

// Fetches /metrics `hz` times a second on a thread of its own, each over a
// connection of its own, as a Prometheus server would; counts the scrapes.
class Scraper {
 public:
  Scraper(int port, int hz) : thread_([this, port, hz] { Run(port, hz); }) {}
  ~Scraper() {
    stop_ = true;
    thread_.join();
  }
  size_t Scrapes() const { return scrapes_; }

 private:
  void Run(int port, int hz) {
    namespace http = boost::beast::http;
    const auto period = std::chrono::microseconds(1'000'000 / hz);
    for (auto next = Steady::now(); !stop_; next += period) {
      std::this_thread::sleep_until(next);
      asio::io_context io;
      boost::beast::tcp_stream stream(io);
      stream.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
      http::request<http::empty_body> req{http::verb::get, "/metrics", 11};
      http::write(stream, req);
      boost::beast::flat_buffer buffer;
      http::response<http::string_body> res;
      http::read(stream, buffer, res);
      if (res.result() != http::status::ok || res.body().empty()) throw std::runtime_error("a scrape failed");
      ++scrapes_;
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<size_t> scrapes_{0};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  size_t reads = 2000, burst = 1000;
  int scrapeHz = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--reads") == 0) reads = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--burst") == 0) burst = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--scrape-hz") == 0) scrapeHz = std::stoi(argv[i + 1]);
  }
  if (reads + burst > kAttendees) throw std::runtime_error("more reads than attendees");

  const auto dir = std::filesystem::temp_directory_path() / ("qiv-door-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The station's diagnostics (a line per card) and log go aside; the report keeps standard output.
  FILE* report = ::fdopen(::dup(STDOUT_FILENO), "w");
  ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
  Log::Default().UseEarlyFile(dir / "log.log");

  confserver::ConferenceState server(
      bench::ScaledMeeting(std::filesystem::path(QIV_SOURCE_DIR) / "demo" / "conference", kAttendees));
  confserver::ConferenceHttpServer http(server, "127.0.0.1", 0);
  confserver::GateServer gates(server, "127.0.0.1", 0);
  auto arrivals = std::make_shared<Arrivals>();
  server.SetListener(arrivals);  // instead of the gate side's count pushes, which the path does not need

  bench::PtyDoor door, raw;
  std::ofstream(dir / "Config.ini") << "[CheckInDoor]\nPortName = " << door.Slave()
                                    << "\nDoorName = door-bench\nBaudRate = 9600\n[SeverData]\nServerIP = 127.0.0.1\n";
  NullView view;
  NoScreens screens;
  core::StationOptions options;
  options.workDir = dir;
  options.apiPort = http.Port();
  options.gatePorts.MessagePort = static_cast<uint16_t>(gates.Port());
  options.gatePorts.ServerPort = options.gatePorts.ListenPort = 0;
  options.gatePorts.ClientPort = options.gatePorts.AnnouncePort = options.gatePorts.AnnounceSourcePort = 0;
  options.localIp = "127.0.0.1";
  core::Station station(options, view, screens);
  station.Start();
  station.Api().GetAgenda("");
  station.Lifecycle().SetCrrentCongressStatus(1);
  station.Lifecycle().OpenDevice();
  station.Lifecycle().CheckInStart();
  const auto connectEnd = Steady::now() + 20s;
  while (gates.Gates().empty() && Steady::now() < connectEnd) std::this_thread::sleep_for(10ms);
  if (gates.Gates().empty()) throw std::runtime_error("the station did not connect to the conference server");
  RawRelay relay(raw.Slave());
  // The station's own routes, served and scraped as in the program.
  web::ClientManager hub;
  hub.Start();
  core::StationHealth health(station, hub, view);
  health.Start();
  web::WebServiceOptions webOptions;
  webOptions.address = "127.0.0.1";
  webOptions.port = 0;
  webOptions.ownRoutes = [&](std::string_view path) { return core::VenueRoute(path, health, nullptr); };
  web::WebService web(webOptions, hub, [](const localcache::AnyMap&) { return localcache::AnyMap::object(); });
  web.Start();
  std::unique_ptr<Scraper> scraper;
  if (scrapeHz > 0) scraper = std::make_unique<Scraper>(web.Port(), scrapeHz);
  std::this_thread::sleep_for(500ms);  // the door's threads are up

  // Sequential reads, the raw path interleaved.
  std::vector<double> station_ms, raw_ms;
  for (size_t i = 0; i < reads; ++i) {
    const auto t0 = Steady::now();
    door.Card(bench::CardOf(i));
    const auto arrived = arrivals->WaitFor(i + 1, 10s);
    if (!arrived) throw std::runtime_error("check-in " + std::to_string(i) + " did not reach the conference server");
    station_ms.push_back(bench::Ms(*arrived - t0));
    const auto r0 = Steady::now();
    raw.Card(bench::CardOf(i));
    relay.Receive(kCardFrameSize);
    raw_ms.push_back(bench::Ms(Steady::now() - r0));
  }

  // Back to back: every frame written at once, until the last has arrived.
  const auto b0 = Steady::now();
  for (size_t i = reads; i < reads + burst; ++i) door.Card(bench::CardOf(i));
  const auto last = arrivals->WaitFor(reads + burst, 120s);
  const double stationRate = last ? burst / std::chrono::duration<double>(*last - b0).count() : 0;
  const auto rb0 = Steady::now();
  std::thread rawReader([&] { relay.Receive(burst * kCardFrameSize); });
  for (size_t i = reads; i < reads + burst; ++i) raw.Card(bench::CardOf(i));
  rawReader.join();
  const double rawRate = burst / std::chrono::duration<double>(Steady::now() - rb0).count();

  const bench::Percentiles s = bench::Summary(station_ms), r = bench::Summary(raw_ms);
  std::fprintf(report, "door path, %zu attendees, %zu sequential reads (load %s):\n", kAttendees, reads,
               bench::LoadAverage().c_str());
  std::fprintf(report, "  station path  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", s.p50, s.p99, s.max);
  std::fprintf(report, "  raw path      p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", r.p50, r.p99, r.max);
  std::fprintf(report, "back to back, %zu reads: station path %.0f reads/s%s, raw path %.0f reads/s\n", burst,
               stationRate, last ? "" : " (not all arrived)", rawRate);
  if (scraper) std::fprintf(report, "meanwhile /metrics scraped %d times a second: %zu scrapes\n", scrapeHz, scraper->Scrapes());
  scraper.reset();
  web.Stop();
  health.Stop();
  hub.Stop();

  station.Stop();
  gates.Stop();
  http.Stop();
  std::filesystem::remove_all(dir);
  std::fclose(report);
  return last ? 0 : 1;
}
