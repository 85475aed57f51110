// End to end, card to screen: a door frame written on a pseudo-terminal →
// door reader → dispatcher (check-in) → screen run → WebSocket hub → the
// screen message read by a WebSocket client registered as the door's name.
// 5,000 attendees, one 60-item form bound to the check-in status (four
// attendee walls, the group table, the picture wall, 30 single-value fields
// and 24 unbound items). In the same run, the raw path as a baseline: bytes
// written on another pseudo-terminal, read by a thread of this process and
// sent through the same hub to a second client, no station logic.
//
//   card_to_screen_bench [--reads N] [--burst N]
//
// Prints p50/p99/max of both paths over N sequential reads (default 2,000),
// and the reads per second of N back-to-back reads (default 1,000).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "BenchSession.h"
#include "DoorPty.h"
#include "Latency.h"
#include "common/Log.h"
#include "common/StationView.h"
#include "core/Station.h"
#include "web/ClientManager.h"
#include "web/WebService.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kAttendees = 5000;
constexpr const char* kDoor = "door-demo-1";

struct Pty {
  int master = -1;
  std::string slave;
};

Pty OpenPty() {
  Pty p;
  p.master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (p.master < 0 || ::grantpt(p.master) != 0 || ::unlockpt(p.master) != 0) throw std::runtime_error("no pty");
  p.slave = ::ptsname(p.master);
  termios t{};
  ::tcgetattr(p.master, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(p.master, TCSANOW, &t);
  return p;
}

// The card bytes of reader n: four bytes, none of them the frame flag 7E.
std::vector<uint8_t> CardBytes(int n) {
  std::vector<uint8_t> b;
  for (int i = 0; i < 4; ++i) {
    b.push_back(static_cast<uint8_t>(0x10 + n % 100));
    n /= 100;
  }
  return b;
}

std::string CardNumber(int n) {
  std::string s;
  for (uint8_t b : CardBytes(n)) s += fmt::format("{:02x}", b);
  return s + "7e";
}

std::string CardFrame(int n) {
  std::string f = {'\x7e', '\x06', '\x01'};
  for (uint8_t b : CardBytes(n)) f += static_cast<char>(b);
  return f + '\x7e';
}

void WriteAll(int fd, const std::string& s) {
  if (::write(fd, s.data(), s.size()) != static_cast<ssize_t>(s.size())) throw std::runtime_error("pty write failed");
}

class Client {
 public:
  Client(int port, const std::string& userid) : ws_(io_) {
    ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    ws_.next_layer().set_option(asio::ip::tcp::no_delay(true));
    ws_.handshake("127.0.0.1", "/vhwcapi/v1/websocket/ccuwebsocket?userid=" + userid);
  }
  std::string Read() {
    buffer_.consume(buffer_.size());
    ws_.read(buffer_);
    return beast::buffers_to_string(buffer_.data());
  }
  // Ends a read blocked on another thread.
  void Shutdown() {
    beast::error_code ec;
    ws_.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  }

 private:
  asio::io_context io_;
  beast::websocket::stream<asio::ip::tcp::socket> ws_;
  beast::flat_buffer buffer_;
};

// The raw path: what arrives on the pty goes straight out to the client "raw".
std::unique_ptr<qiv::bench::PtyForwarder> RawRelay(const std::string& slave, qiv::web::ClientManager& hub) {
  return std::make_unique<qiv::bench::PtyForwarder>(slave, [&hub](const char* buf, size_t n) {
    hub.SendMessageByClientId(fmt::format("{:02x}", fmt::join(buf, buf + n, "")), "raw");
  });
}

}  // namespace

int main(int argc, char** argv) {
  int reads = 2000, burst = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--reads") == 0) reads = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--burst") == 0) burst = std::atoi(argv[i + 1]);
  }
  if (reads + burst > kAttendees) throw std::runtime_error("more reads than attendees");

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / fmt::format("qiv-web-bench-{}", getpid());
  std::filesystem::create_directories(dir / "public");
  // The station's diagnostics (a line per card) and log go aside; the report keeps standard output.
  FILE* report = ::fdopen(::dup(STDOUT_FILENO), "w");
  ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
  qiv::Log::Default().UseEarlyFile(dir / "log.log");
  Pty door = OpenPty(), raw = OpenPty();
  std::ofstream(dir / "Config.ini") << "[CheckInDoor]\nPortName = " << door.slave << "\nDoorName = " << kDoor
                                    << "\nBaudRate = 9600\n[SeverData]\nServerIP = 192.0.2.1\n";

  qiv::web::ClientManager hub;
  hub.Start();
  qiv::web::WebServiceOptions webOptions;
  webOptions.address = "127.0.0.1";
  webOptions.port = 0;
  webOptions.publicDir = dir / "public";
  qiv::web::WebService web(webOptions, hub, [](const qiv::localcache::AnyMap&) { return qiv::localcache::AnyMap(); });
  web.Start();

  qiv::NullView view;
  qiv::core::StationOptions stationOptions;
  stationOptions.workDir = dir;
  qiv::core::Station station(stationOptions, view, hub);
  {
    auto cache = station.Cache().Lock();
    qiv::bench::FillSession(cache, kAttendees, kDoor, /*checkedInEvery=*/0,
                            [](int n) { return CardNumber(n); });
  }
  auto& doorDevice = station.Door();
  doorDevice.InitControllerBusnissInfo();
  doorDevice.SetInvokeDeviceEventHandler(station.Events().Handler());
  if (!doorDevice.OpenDevice()) throw std::runtime_error("the door did not open");

  const auto relay = RawRelay(raw.slave, hub);
  Client screen(web.Port(), kDoor), rawClient(web.Port(), "raw");
  std::this_thread::sleep_for(500ms);

  // Sequential reads: one frame, then its screen message.
  std::vector<double> station_ms, raw_ms;
  size_t bytes = 0;
  for (int i = 0; i < reads; ++i) {
    const auto t0 = Clock::now();
    WriteAll(door.master, CardFrame(i));
    const std::string m = screen.Read();
    station_ms.push_back(qiv::bench::Ms(Clock::now() - t0));
    bytes += m.size();
    const auto r0 = Clock::now();
    WriteAll(raw.master, CardFrame(i));
    rawClient.Read();
    raw_ms.push_back(qiv::bench::Ms(Clock::now() - r0));
  }

  // Back-to-back reads: every frame written at once; the last check-in is
  // done when its screen message (the last to come) has arrived.
  std::atomic<int> received{0};
  std::atomic<int64_t> lastArrival{0};
  std::thread reader([&] {
    try {
      while (received < burst) {
        screen.Read();
        lastArrival = Clock::now().time_since_epoch().count();
        ++received;
      }
    } catch (const std::exception&) {
      // closed below once the messages stopped
    }
  });
  const auto b0 = Clock::now();
  for (int i = reads; i < reads + burst; ++i) WriteAll(door.master, CardFrame(i));
  const auto deadline = b0 + 120s;
  auto arrived = [&] {
    return static_cast<int>(station.Cache().Lock()->CArrivePersonsID.size());
  };
  while (arrived() < reads + burst && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Screen runs may be merged while check-ins queue up: wait until messages stop coming.
  int seen = -1;
  while (seen != received && received < burst) {
    seen = received;
    std::this_thread::sleep_for(300ms);
  }
  const double burstSeconds =
      std::chrono::duration<double>(Clock::time_point(Clock::duration(lastArrival.load())) - b0).count();
  const int checkedIn = arrived() - reads;
  screen.Shutdown();
  reader.join();

  const qiv::bench::Percentiles s = qiv::bench::Summary(station_ms), r = qiv::bench::Summary(raw_ms);
  std::fprintf(report, "card to screen, %d attendees, 60-item form, %d sequential reads (screen message %.1f KB):\n",
              kAttendees, reads, static_cast<double>(bytes) / reads / 1024.0);
  std::fprintf(report, "  station path  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", s.p50, s.p99, s.max);
  std::fprintf(report, "  raw path      p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", r.p50, r.p99, r.max);
  std::fprintf(report, "  p50 ratio     %.1f x the raw path\n", s.p50 / r.p50);
  std::fprintf(report, "back to back: %d reads checked in, %d screen messages, %.0f reads/s\n", checkedIn, received.load(),
              checkedIn / burstSeconds);

  doorDevice.CloseDevice();
  station.Stop();
  web.Stop();
  hub.Stop();
  std::filesystem::remove_all(dir);
  std::fclose(report);
  return 0;
}
