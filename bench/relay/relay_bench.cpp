// The server gate's relay, end to end over real TCP between network
// namespaces: a check-in (49) written by one client gate until the relayed
// frame (52) has been read at each of the other client gates.
//
//   conf   .1  qiv-conference-server and MariaDB (TLS, dbcongress), a meeting
//              of 5,000 attendees
//   srv    .2  the server gate: qiv-station --headless --start-meeting, and
//              later the zero-work relay
//   g1..gN .3… the client gates: sockets of this program, each made inside
//              its host's namespace
//
// Every client gate sends check-ins of attendees of its own at a steady pace;
// one thread reads what arrives at all of them. Per receiving gate the frames
// of each sender must come in the order sent, none missing, none echoed to
// the sender. The same harness then runs against a zero-work relay (this
// program with --zero-work-relay, in srv's namespace: every frame forwarded
// as it is to every other connection), the baseline of the same run.
//
//   relay_bench [--gates N] [--rate PER_GATE_PER_S] [--seconds S]
//
// Needs root, iproute2, mariadb-server and python3. Exits 1 when a frame was
// lost, reordered or echoed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "Latency.h"
#include "MariaDb.h"
#include "NetNamespaces.h"
#include "TestSupport.h"
#include "gatelink/FrameScan.h"
#include "gatelink/GateFrame.h"

namespace {

using namespace qiv;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint16_t kGatePort = 9667;
constexpr uint16_t kZeroWorkPort = 9670;
constexpr const char* kAgenda = "ag-demo-1";
constexpr size_t kAttendees = 5000;
const std::filesystem::path kSource = QIV_SOURCE_DIR;
const std::filesystem::path kBinary = QIV_BINARY_DIR;

void SetNoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void SendAll(int fd, gatelink::ByteView bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
    sent += static_cast<size_t>(n);
  }
}

// A TCP connection made from inside the network namespace `ns`: the socket
// belongs to the namespace it was created in, so only the creating thread
// has to enter it.
int ConnectFrom(const std::string& ns, const std::string& host, uint16_t port) {
  int fd = -1;
  std::string error;
  std::thread([&] {
    const int nsFd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0) {
      error = std::string("setns: ") + std::strerror(errno);
      return;
    }
    ::close(nsFd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    for (int attempt = 0; attempt < 50 && fd < 0; ++attempt) {
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) break;
      error = std::strerror(errno);
      ::close(fd);
      fd = -1;
      std::this_thread::sleep_for(100ms);
    }
  }).join();
  if (fd < 0) throw std::runtime_error("connect to " + host + " from " + ns + ": " + error);
  SetNoDelay(fd);
  return fd;
}

// Whatever arrives on one connection, cut into whole frames.
struct FrameStream {
  gatelink::Bytes carry;

  template <typename OnFrame>
  bool Read(int fd, OnFrame&& onFrame) {
    uint8_t buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return n < 0 && errno == EINTR;
    carry.insert(carry.end(), buf, buf + n);
    const gatelink::ScanResult scan = gatelink::ScanStream(carry);
    for (const gatelink::ByteView frame : scan.frames) onFrame(frame);
    carry.erase(carry.begin(), carry.begin() + static_cast<ptrdiff_t>(scan.consumed));
    return true;
  }
};

// The baseline: accepts connections and forwards every frame, unchanged, to
// every other connection, on one thread with no other work.
int ZeroWorkRelay(uint16_t port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 64) != 0) {
    std::perror("zero-work relay");
    return 1;
  }
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{EPOLLIN, {.fd = listener}};
  ::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
  std::printf("zero-work relay listening\n");
  std::fflush(stdout);
  std::unordered_map<int, FrameStream> peers;
  for (;;) {
    epoll_event ready[64];
    const int n = ::epoll_wait(ep, ready, 64, -1);
    for (int i = 0; i < n; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == listener) {
        const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) continue;
        SetNoDelay(peer);
        epoll_event pev{EPOLLIN, {.fd = peer}};
        ::epoll_ctl(ep, EPOLL_CTL_ADD, peer, &pev);
        peers[peer];
        continue;
      }
      const bool open = peers[fd].Read(fd, [&](gatelink::ByteView frame) {
        for (const auto& [other, unused] : peers)
          if (other != fd) SendAll(other, frame);
      });
      if (!open) {
        ::close(fd);
        peers.erase(fd);
      }
    }
  }
}

struct Options {
  int gates = 21;
  int rate = 5;  // check-ins per second per gate
  int seconds = 60;
};

struct Outcome {
  std::vector<double> ms;  // one per frame received in order
  size_t expected = 0, received = 0, reordered = 0, echoed = 0;
};

// Client gates g (0-based) check in the attendees g * per ... g * per + per - 1
// in turn, so the id of a relayed frame tells its sender and, with the
// sender's count, which of its check-ins it is.
class Harness {
 public:
  Harness(const std::vector<int>& fds, const std::vector<std::string>& ids, const Options& o)
      : fds_(fds), ids_(ids), o_(o), per_(ids.size() / fds.size()) {
    for (size_t i = 0; i < per_ * fds_.size(); ++i) index_[ids_[i]] = i;
  }

  Outcome Run() {
    const size_t gates = fds_.size(), perGate = static_cast<size_t>(o_.rate * o_.seconds);
    sent_ = std::vector<std::vector<std::atomic<int64_t>>>(gates);
    for (auto& s : sent_) s = std::vector<std::atomic<int64_t>>(perGate);
    next_.assign(gates, std::vector<size_t>(gates, 0));
    outcome_ = {};
    outcome_.expected = perGate * gates * (gates - 1);
    stop_ = false;
    std::thread reader([this] { Receive(); });

    // One check-in every 1/(rate × gates) s, the gates in turn.
    const auto period = std::chrono::nanoseconds(1'000'000'000LL / (o_.rate * static_cast<int64_t>(gates)));
    auto at = Clock::now() + 100ms;
    for (size_t k = 0; k < perGate; ++k)
      for (size_t g = 0; g < gates; ++g, at += period) {
        const gatelink::Bytes frame =
            gatelink::FullCheckSum(gatelink::MakeFrame(gatelink::kCmdPersonCheck, gatelink::kConstCheckIn,
                                                       ids_[g * per_ + k % per_]));
        std::this_thread::sleep_until(at);
        sent_[g][k] = Clock::now().time_since_epoch().count();
        SendAll(fds_[g], frame);
      }
    const auto drainEnd = Clock::now() + 10s;
    while (received_ < outcome_.expected && Clock::now() < drainEnd) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);  // frames beyond the expected ones (echoes) show up too
    stop_ = true;
    reader.join();
    return std::move(outcome_);
  }

 private:
  void Receive() {
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<FrameStream> streams(fds_.size());
    for (size_t r = 0; r < fds_.size(); ++r) {
      epoll_event ev{EPOLLIN, {.u64 = r}};
      ::epoll_ctl(ep, EPOLL_CTL_ADD, fds_[r], &ev);
    }
    while (!stop_) {
      epoll_event ready[64];
      const int n = ::epoll_wait(ep, ready, 64, 50);
      for (int i = 0; i < n; ++i) {
        const size_t r = ready[i].data.u64;
        streams[r].Read(fds_[r], [&](gatelink::ByteView frame) { Arrived(r, frame, Clock::now()); });
      }
    }
    ::close(ep);
  }

  void Arrived(size_t r, gatelink::ByteView frame, Clock::time_point now) {
    if (frame[1] != gatelink::kCmdRelayedChecks && frame[1] != gatelink::kCmdPersonCheck) return;
    const std::string id(frame.begin() + gatelink::kFrameHeaderSize, frame.end() - 2);
    const auto found = index_.find(id);
    if (found == index_.end()) return;
    const size_t g = found->second / per_, m = found->second % per_;
    if (g == r) {
      ++outcome_.echoed;
      return;
    }
    size_t& k = next_[r][g];
    if (k % per_ != m) {  // a frame missing or out of order: go on from this one
      ++outcome_.reordered;
      k += (m + per_ - k % per_) % per_;
    }
    if (k < sent_[g].size()) {
      outcome_.ms.push_back(bench::Ms(now - Clock::time_point(Clock::duration(sent_[g][k].load()))));
      ++outcome_.received;
      ++received_;
    }
    ++k;
  }

  const std::vector<int> fds_;
  const std::vector<std::string>& ids_;
  const Options o_;
  const size_t per_;
  std::unordered_map<std::string, size_t> index_;
  std::vector<std::vector<std::atomic<int64_t>>> sent_;  // send time of check-in k of gate g
  std::vector<std::vector<size_t>> next_;                // at gate r: the next check-in expected from gate g
  Outcome outcome_;
  std::atomic<size_t> received_{0};
  std::atomic<bool> stop_{false};
};

// The meeting: the demo data set scaled to 5,000 attendees, served by the
// conference server and stored in the database of the server gate.
struct Hall {
  test::TempDir data, srvDir;
  std::unique_ptr<test::NetNamespaces> net;
  std::unique_ptr<test::MariaDb> db;
  std::unique_ptr<test::ChildProcess> conf, srv, zeroWork;
  std::vector<std::string> ids;

  explicit Hall(int gates) {
    const test::ProgramResult gen = test::RunProgram(
        {"python3", (kSource / "tools/conference-server/make_demo_data.py").string(), "--out", data.path().string(),
         "--sql", (data / "seed.sql").string(), "--no-photos", "--attendees", std::to_string(kAttendees)},
        {}, 120s);
    if (gen.status != 0) throw std::runtime_error("make_demo_data.py: " + gen.errors);
    for (const auto& p : nlohmann::json::parse(std::ifstream(data / "attendees.json")))
      ids.push_back(p.at("AP_ID").get<std::string>());

    std::vector<std::string> hosts = {"conf", "srv"};
    for (int g = 1; g <= gates; ++g) hosts.push_back("g" + std::to_string(g));
    net = std::make_unique<test::NetNamespaces>(hosts, "10.213.0");
    db = std::make_unique<test::MariaDb>(
        test::MariaDbOptions{.bindAddress = net->Address("conf"), .port = 3306, .commandPrefix = net->Exec("conf")});
    db->ExecuteFile(kSource / "tools/conference-server/schema.sql");
    db->ExecuteFile(data / "seed.sql");
    conf = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{(kBinary / "tools/conference-server/qiv-conference-server").string(), "--data",
                                 data.path().string(), "--bind", "0.0.0.0"},
        test::ChildOptions{.workDir = {}, .prefix = net->Exec("conf")});
    if (!conf->WaitForOutput("qiv-conference-server: HTTP on", 60s))
      throw std::runtime_error("conference server: " + conf->Errors());
  }

  void StartServerGate() {
    const std::string c = net->Address("conf");
    srvDir.Write("Config.ini", "[Kingbase]\nIP = " + c + "\nName = dbcongress\nUsername = " + test::MariaDb::kUser +
                                   "\nPassword = " + test::MariaDb::kPassword +
                                   "\n\n[CheckInDoor]\nPortName = \nDoorName = door-srv\nBaudRate = 9600\n\n"
                                   "[SeverData]\nServerIP = " + c + "\nBackUpServerIP = \nHttpFileUrl = http://" + c +
                                   ":9800/\n\n[Other]\nISServer = true\n");
    std::filesystem::copy_file(db->CaFile(), srvDir / "mysql-ca.pem");
    srv = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{(kBinary / "src/app/qiv-station").string(), "--headless", "--start-meeting", kAgenda},
        test::ChildOptions{.workDir = srvDir.path(), .prefix = net->Exec("srv")});
    if (!srv->WaitForOutput("bind:start listening...", 60s))
      throw std::runtime_error("server gate: " + srv->Output() + srv->Errors());
  }

  void StartZeroWorkRelay(const char* self) {
    zeroWork = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{self, "--zero-work-relay", std::to_string(kZeroWorkPort)},
        test::ChildOptions{.workDir = {}, .prefix = net->Exec("srv")});
    if (!zeroWork->WaitForOutput("zero-work relay listening", 10s))
      throw std::runtime_error("zero-work relay: " + zeroWork->Errors());
  }

  std::vector<int> ConnectGates(int gates, uint16_t port) {
    std::vector<int> fds;
    for (int g = 1; g <= gates; ++g)
      fds.push_back(ConnectFrom(net->Namespace("g" + std::to_string(g)), net->Address("srv"), port));
    return fds;
  }
};

bool Print(const char* what, const Outcome& o) {
  const bench::Percentiles p = bench::Summary(o.ms);
  std::printf("  %-18s p50 %.3f ms  p95 %.3f ms  p99 %.3f ms  max %.3f ms  received %zu of %zu", what, p.p50, p.p95,
              p.p99, p.max, o.received, o.expected);
  std::printf("  missing or out of order %zu  echoed %zu\n", o.reordered + (o.expected - o.received), o.echoed);
  return o.received == o.expected && o.reordered == 0 && o.echoed == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--zero-work-relay") == 0) return ZeroWorkRelay(std::atoi(argv[2]));
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--gates") == 0) o.gates = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rate") == 0) o.rate = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) o.seconds = std::atoi(argv[i + 1]);
  }
  if (o.gates < 2 || o.rate < 1 || o.seconds < 1) throw std::invalid_argument("--gates >= 2, --rate and --seconds >= 1");

  Hall hall(o.gates);
  hall.StartServerGate();
  hall.StartZeroWorkRelay(argv[0]);
  const std::vector<int> station = hall.ConnectGates(o.gates, kGatePort);
  const std::vector<int> zeroWork = hall.ConnectGates(o.gates, kZeroWorkPort);
  if (!hall.srv->WaitForOutput("客户端链接", 10s, o.gates)) throw std::runtime_error("the server gate took no client gates");

  std::printf("relay: %d client gates, %d check-ins/s each, %d s, %zu attendees (load %s)\n", o.gates, o.rate,
              o.seconds, kAttendees, bench::LoadAverage().c_str());
  const Outcome real = Harness(station, hall.ids, o).Run();
  const Outcome baseline = Harness(zeroWork, hall.ids, o).Run();
  const bool ok = Print("server gate", real) & Print("zero-work relay", baseline);
  std::printf("  load after: %s\n", bench::LoadAverage().c_str());
  for (int fd : station) ::close(fd);
  for (int fd : zeroWork) ::close(fd);
  return ok ? 0 : 1;
}
