// Card to big screen, measured from outside the station: the real
// `qiv-station --headless` (a client gate) and the reference conference
// server as processes of their own, a meeting of 5,000 attendees, the demo
// check-in form. This program is the door (a pseudo-terminal's master side)
// and the big screen (a WebSocket client registered as the door's name), and
// sits between the station and the conference server's message port, where
// it notes when each check-in record passes.
//
// - sequential: N reads (default 200), GAP ms apart (default 30): the time
//   from the frame written to the record passed on, and to the first screen
//   message read;
// - zero-work relay, in the same run, interleaved: this program with
//   --zero-work-relay, a process that reads the frame from a second
//   pseudo-terminal and sends a message of the screen message's size to a
//   WebSocket client on one thread;
// - back to back: N frames (default 200) written at once: every read must be
//   reported, and the screen message with the final counts must come after
//   the last record passed; the time between them.
//
//   gate_screen_bench [--reads N] [--gap MS] [--burst N] [--station PATH]
//
// --station measures another build's station program (an A/B pair).
//
// Needs root (a network namespace of its own, so the default ports are free)
// and python3. Exits 1 when a read was not reported or not shown.
#include <fcntl.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "DoorPty.h"
#include "Latency.h"
#include "TestSupport.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using qiv::bench::Ms;

const std::filesystem::path kSource = QIV_SOURCE_DIR;
const std::filesystem::path kBinary = QIV_BINARY_DIR;
constexpr int kAttendees = 5000;
constexpr const char* kDoor = "door-demo-1";
constexpr uint16_t kGatePort = 9667;       // where the station sends its records (this program)
constexpr uint16_t kServerGatePort = 19667;  // the conference server's own
constexpr uint16_t kRelayPort = 19999;

struct Options {
  int reads = 200, gapMs = 30, burst = 200;
  std::filesystem::path station = kBinary / "src/app/qiv-station";
};

// A message read from a WebSocket, with the time it was read.
struct Arrival {
  Clock::time_point at;
  std::string text;
};

// A WebSocket client whose reader thread stamps each message as it is read.
class ScreenClient {
 public:
  ScreenClient(uint16_t port, const std::string& target) : ws_(io_) {
    ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1", target);
    reader_ = std::thread([this] { Run(); });
  }
  ~ScreenClient() {
    beast::error_code ec;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    reader_.join();
  }

  // The next message read (waiting up to limit for it).
  std::optional<Arrival> Next(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    if (!arrived_.wait_for(lock, limit, [&] { return !queue_.empty(); })) return std::nullopt;
    Arrival a = std::move(queue_.front());
    queue_.pop_front();
    return a;
  }
  // Drops what arrives until nothing has come for `quiet`.
  void Drain(std::chrono::milliseconds quiet) {
    while (Next(quiet)) {
    }
  }

 private:
  void Run() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
      ws_.read(buffer, ec);
      if (ec) return;
      Arrival a{Clock::now(), beast::buffers_to_string(buffer.data())};
      buffer.consume(buffer.size());
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(a));
      arrived_.notify_all();
    }
  }

  asio::io_context io_;
  beast::websocket::stream<tcp::socket> ws_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::deque<Arrival> queue_;
};

// Between the station and the conference server's message port: bytes pass
// both ways unchanged; each chunk the station sends is stamped.
class RecordTap {
 public:
  RecordTap() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), kGatePort}), station_(io_), server_(io_) {
    thread_ = std::thread([this] {
      beast::error_code ec;
      acceptor_.accept(station_, ec);
      if (!ec) server_.connect({asio::ip::make_address("127.0.0.1"), kServerGatePort}, ec);
      if (ec) return;
      station_.set_option(tcp::no_delay(true));
      server_.set_option(tcp::no_delay(true));
      connected_ = true;
      std::thread back([this] { Pump(server_, station_, false); });
      Pump(station_, server_, true);
      back.join();
    });
  }
  ~RecordTap() {
    // Wakes the accept or the reads; the pumps end.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    ::shutdown(station_.native_handle(), SHUT_RDWR);
    ::shutdown(server_.native_handle(), SHUT_RDWR);
    thread_.join();
  }

  bool Connected() const { return connected_; }
  // Times the station sent something at or after `from`.
  std::vector<Clock::time_point> SentSince(Clock::time_point from) {
    std::lock_guard lock(mu_);
    std::vector<Clock::time_point> out;
    for (auto t : sent_)
      if (t >= from) out.push_back(t);
    return out;
  }

 private:
  void Pump(tcp::socket& from, tcp::socket& to, bool stamp) {
    char buf[65536];
    beast::error_code ec;
    for (;;) {
      const size_t n = from.read_some(asio::buffer(buf), ec);
      if (ec) break;
      if (stamp) {
        std::lock_guard lock(mu_);
        sent_.push_back(Clock::now());
      }
      asio::write(to, asio::buffer(buf, n), ec);
      if (ec) break;
    }
    ::shutdown(from.native_handle(), SHUT_RDWR);
    ::shutdown(to.native_handle(), SHUT_RDWR);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket station_, server_;
  std::thread thread_;
  std::atomic<bool> connected_{false};
  std::mutex mu_;
  std::vector<Clock::time_point> sent_;
};

// The baseline: what arrives on the pseudo-terminal goes out at once as a
// WebSocket message of `size` bytes, on one thread.
int RunZeroWorkRelay(const std::string& slave, size_t size) {
  const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) throw std::runtime_error("cannot open " + slave);
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), kRelayPort});
  std::printf("zero-work relay listening\n");
  std::fflush(stdout);
  beast::websocket::stream<tcp::socket> ws(io);
  acceptor.accept(ws.next_layer());
  ws.next_layer().set_option(tcp::no_delay(true));
  ws.accept();
  std::string message(size, 'x');
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return 0;
    // The bytes read, in hex at the message's head (a text message must be UTF-8).
    constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < static_cast<size_t>(n) && 2 * i + 1 < size; ++i) {
      const auto b = static_cast<unsigned char>(buf[i]);
      message[2 * i] = kHex[b >> 4];
      message[2 * i + 1] = kHex[b & 15];
    }
    beast::error_code ec;
    ws.write(asio::buffer(message), ec);
    if (ec) return 0;
  }
}

// The meeting's attendees in order: the frame's four card bytes (the card
// number without its closing 7e), and whether a check-in counts as arrived
// (vote power 1).
struct Card {
  uint32_t bytes;
  bool counted;
};

std::vector<Card> MeetingCards(const std::filesystem::path& data) {
  std::map<std::string, uint32_t> cardOf;
  for (const auto& s : nlohmann::json::parse(std::ifstream(data / "staff.json"))) {
    const std::string card = s.value("St_ViceCardNum", "");
    if (card.size() == 10 && card.ends_with("7e")) cardOf[s.value("ID", "")] = std::stoul(card.substr(0, 8), nullptr, 16);
  }
  std::vector<Card> cards;
  for (const auto& a : nlohmann::json::parse(std::ifstream(data / "attendees.json")))
    if (const auto it = cardOf.find(a.value("AP_StaffID", "")); it != cardOf.end())
      cards.push_back({it->second, a.value("AP_VotePower", 0) == 1});
  return cards;
}

void Admin(const std::string& command) {
  const qiv::test::ProgramResult r = qiv::test::RunProgram(
      {"curl", "-s", "--max-time", "10", "-X", "POST", "--data-binary", command, "http://127.0.0.1:9800/admin/command"},
      {}, 20s);
  if (r.status != 0) throw std::runtime_error("admin " + command + ": " + r.errors);
}

// The attendees whose check-in the conference server has received (it
// prints a line for each).
size_t ReceivedAtServer(const qiv::test::ChildProcess& conf) {
  const std::string log = conf.Output() + conf.Errors();
  std::set<std::string> ids;
  constexpr std::string_view kMark = ": check-in ";
  for (size_t at = log.find(kMark); at != std::string::npos; at = log.find(kMark, at + 1)) {
    const size_t from = at + kMark.size();
    ids.insert(log.substr(from, log.find_first_of(" \n", from) - from));
  }
  return ids.size();
}

// The arrived count (实到) a screen message shows; -1 when it shows none.
int ArrivedShown(const std::string& message) {
  const auto m = nlohmann::json::parse(message, nullptr, false);
  if (m.is_discarded()) return -1;
  const auto v = m.value("/datarecord/ScreenData/0x1102"_json_pointer, nlohmann::json());
  return v.is_number() ? v.get<int>() : -1;
}

void Line(const char* what, const qiv::bench::Percentiles& p) {
  std::printf("  %-30s p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", what, p.p50, p.p99, p.max);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--reads") == 0) o.reads = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--gap") == 0) o.gapMs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--burst") == 0) o.burst = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--station") == 0) o.station = argv[i + 1];
  }
  return o;
}

int Run(const Options& o, const char* self) {
  // Every process of the run lives in this namespace: the default ports are free.
  if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0)
    throw std::runtime_error("no network namespace of its own (root?)");

  qiv::test::TempDir data, work;
  const qiv::test::ProgramResult gen = qiv::test::RunProgram(
      {"python3", (kSource / "tools/conference-server/make_demo_data.py").string(), "--out", data.path().string(),
       "--sql", (data / "seed.sql").string(), "--no-photos", "--attendees", std::to_string(kAttendees)},
      {}, 120s);
  if (gen.status != 0) throw std::runtime_error("make_demo_data.py: " + gen.errors);
  // The demo's big screen and its check-in form.
  for (const char* f : {"screens.json", "screenforms.json", "screenformevents.json"})
    std::filesystem::copy_file(kSource / "demo/conference" / f, data / f);
  const std::vector<Card> cards = MeetingCards(data.path());
  if (static_cast<int>(cards.size()) < o.reads + o.burst) throw std::runtime_error("more reads than cards");

  qiv::test::ChildProcess conf({(kBinary / "tools/conference-server/qiv-conference-server").string(), "--data",
                                data.path().string(), "--bind", "127.0.0.1", "--gate-port",
                                std::to_string(kServerGatePort)});
  if (!conf.WaitForOutput("qiv-conference-server: HTTP on", 60s)) throw std::runtime_error(conf.Errors());
  RecordTap tap;

  qiv::bench::PtyDoor door, relayDoor;
  work.Write("browser", "#!/bin/sh\nexec sleep 3600\n");
  std::filesystem::permissions(work / "browser", std::filesystem::perms::owner_all);
  work.Write("Config.ini", "[CheckInDoor]\nPortName = " + door.Slave() + "\nDoorName = " + kDoor +
                               "\nBaudRate = 9600\nChromePath = " + (work / "browser").string() +
                               "\n\n[SeverData]\nServerIP = 127.0.0.1\nHttpFileUrl = http://127.0.0.1:9800/\n\n"
                               "[Other]\nISServer = false\n");
  std::filesystem::create_directories(work / "public");
  qiv::test::ChildProcess station({o.station.string(), "--headless"},
                                  {.workDir = work.path(), .prefix = {}});
  const auto up = Clock::now() + 60s;
  while (!tap.Connected() && Clock::now() < up) std::this_thread::sleep_for(20ms);
  if (!tap.Connected()) throw std::runtime_error("the station did not connect\n" + station.Output());
  ScreenClient screen(9999, std::string("/vhwcapi/v1/websocket/ccuwebsocket?userid=") + kDoor);
  Admin("start ag-demo-1");
  Admin("checkin");
  screen.Drain(2s);

  // The baseline's process; its message has the size of the station's.
  size_t screenBytes = 0;
  std::unique_ptr<qiv::test::ChildProcess> relay;
  std::unique_ptr<ScreenClient> relayClient;

  std::vector<double> recordMs, screenMs, relayMs;
  int missing = 0;
  for (int i = 0; i < o.reads; ++i) {
    const auto t0 = Clock::now();
    door.Card(cards[i].bytes);
    const std::optional<Arrival> shown = screen.Next(5s);
    if (!shown) {
      // The first read shows whether the path works at all.
      if (i == 0) throw std::runtime_error("no screen message after the first read\n" + station.Errors());
      ++missing;
      continue;
    }
    screenMs.push_back(Ms(shown->at - t0));
    if (!screenBytes) {
      screenBytes = shown->text.size();
      relay = std::make_unique<qiv::test::ChildProcess>(std::vector<std::string>{
          self, "--zero-work-relay", relayDoor.Slave(), std::to_string(screenBytes)});
      if (!relay->WaitForOutput("zero-work relay listening", 10s)) throw std::runtime_error(relay->Errors());
      relayClient = std::make_unique<ScreenClient>(kRelayPort, "/");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(o.gapMs) / 2);
    screen.Drain(0ms);  // the other forms of the same screen run
    const std::vector<Clock::time_point> sent = tap.SentSince(t0);
    if (sent.empty()) ++missing;
    else recordMs.push_back(Ms(sent.front() - t0));

    const auto r0 = Clock::now();
    relayDoor.Card(cards[i].bytes);
    if (const auto r = relayClient->Next(5s)) relayMs.push_back(Ms(r->at - r0));
    std::this_thread::sleep_for(std::chrono::milliseconds(o.gapMs) / 2);
  }

  // Back to back: every frame at once. The last record passed on is the
  // last read's report; the screen message that shows the final count is
  // the one that follows it.
  screen.Drain(300ms);
  int finalArrived = 0;
  for (int i = 0; i < o.reads + o.burst; ++i) finalArrived += cards[i].counted;
  const auto b0 = Clock::now();
  for (int i = o.reads; i < o.reads + o.burst; ++i) door.Card(cards[i].bytes);
  std::vector<Arrival> burstMessages;
  while (const auto m = screen.Next(1500ms)) burstMessages.push_back(*m);
  const std::vector<Clock::time_point> burstSent = tap.SentSince(b0);
  const Clock::time_point finalShown = burstMessages.empty() ? Clock::time_point{} : burstMessages.back().at;
  const int lastShown = burstMessages.empty() ? -1 : ArrivedShown(burstMessages.back().text);

  // Every read reported: the conference server has them all (after the records in flight).
  std::this_thread::sleep_for(500ms);
  const size_t reported = ReceivedAtServer(conf);

  std::printf("card to screen from outside the station: %d attendees, the demo check-in form, screen message %.1f KB\n",
              kAttendees, static_cast<double>(screenBytes) / 1024.0);
  std::printf("load average %s\n", qiv::bench::LoadAverage().c_str());
  std::printf("sequential: %d reads, %d ms apart\n", o.reads, o.gapMs);
  Line("frame -> record passed on", qiv::bench::Summary(recordMs));
  Line("frame -> screen message", qiv::bench::Summary(screenMs));
  Line("zero-work relay", qiv::bench::Summary(relayMs));
  std::printf("back to back: %d frames written at once, %zu screen messages\n", o.burst, burstMessages.size());
  std::printf("  %zu of %d reads received by the conference server\n", reported, o.reads + o.burst);
  bool ok = missing == 0 && reported == static_cast<size_t>(o.reads + o.burst) && !burstMessages.empty() && !burstSent.empty();
  if (ok) {
    std::printf("  last record passed on %.3f ms after the first frame; last screen message %.3f ms after it\n",
                Ms(burstSent.back() - b0), Ms(finalShown - burstSent.back()));
    // A client gate takes the conference server's counts (command 50) as they
    // come, without a screen push: one that answers an earlier read and
    // arrives after the last screen run leaves that run's count on the screen.
    std::printf("  it shows %d arrived, the station's recount after the last read is %d\n", lastShown, finalArrived);
  }
  if (missing) std::printf("  %d reads were not reported or not shown\n", missing);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::strcmp(argv[1], "--zero-work-relay") == 0)
      return RunZeroWorkRelay(argv[2], std::stoul(argv[3]));
    return Run(Parse(argc, argv), argv[0]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gate_screen_bench: %s\n", e.what());
    return 1;
  }
}
