/*
 * Holds the helpers the tests share: temporary folders, port reservation, a clock moved by hand
 * and a hook that turns fatal errors into exceptions. The scoped types undo their change in the
 * destructor. Port reservations instead last until the process ends, kept by file locks that other
 * test processes respect.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace qiv::test {

TempDir::TempDir() {
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    auto p = std::filesystem::temp_directory_path() / ("qiv-test-" + std::to_string(rd()));
    // Returns false when the folder already exists, so a folder of another test is never adopted;
    // the next random name is tried.
    if (std::filesystem::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& name, const std::string& content) const {
  const auto p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  return p;
}

// The working directory belongs to the whole process, so nested objects must end in reverse order
// and other threads see the change.
ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
}

namespace {

// Below the kernel's own ports (32768 and up): a port the kernel hands to a
// listener on port 0 or to an outgoing connection is never one of these.
constexpr int kReservedFirst = 20000, kReservedEnd = 32768;

bool Bindable(int port, int type) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Only a probe: the port is released again on return, and the file lock is what keeps it
  // reserved.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A port is this process's while it holds the lock of the port's file: tests
// running in parallel never pick the same one, and a test that dials a port
// "where nothing answers" never reaches another test's listener.
int LockPort(const std::filesystem::path& dir, int port) {
  // O_CLOEXEC matters because a started program that inherited the descriptor would keep the lock
  // after the test has ended. The file itself may stay behind; only the lock counts.
  const int fd = ::open((dir / std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  // flock belongs to the open file, not the process, so a port already held by this same process
  // is refused as well.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !Bindable(port, SOCK_STREAM) || !Bindable(port, SOCK_DGRAM)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Returns the first of count consecutive ports, all locked by this process.
int ReservePorts(int count) {
  static std::mutex mu;
  static std::vector<int> held;  // the locks last as long as the process
  std::lock_guard lock(mu);
  const auto dir = std::filesystem::temp_directory_path() / "qiv-test-ports";
  std::filesystem::create_directories(dir);
  std::mt19937 gen(std::random_device{}());
  // Both bounds are inclusive: with count 3 the highest start is 32765, whose last port is 32767.
  std::uniform_int_distribution<int> pick(kReservedFirst, kReservedEnd - count);
  for (int attempt = 0; attempt < 5000; ++attempt) {
    const int first = pick(gen);
    std::vector<int> fds;
    for (int port = first; port < first + count; ++port) {
      const int fd = LockPort(dir, port);
      if (fd < 0) break;
      fds.push_back(fd);
    }
    if (static_cast<int>(fds.size()) == count) {
      held.insert(held.end(), fds.begin(), fds.end());
      return first;
    }
    // An incomplete run gives its locks back before another start is tried.
    for (const int fd : fds) ::close(fd);
  }
  throw std::runtime_error("no free ports to reserve");
}

// LockPort tests TCP and UDP alike, so one reservation serves either.
int FreeTcpPort() { return ReservePorts(1); }
int FreeUdpPort() { return ReservePorts(1); }

Time ManualClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

MonoTime ManualClock::Monotonic() const {
  std::lock_guard lock(mu_);
  return mono_;
}

// Moves wall time only, like a clock being corrected; Advance moves both clocks together.
void ManualClock::Set(Time t) {
  std::lock_guard lock(mu_);
  now_ = t;
}

void ManualClock::Advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  now_ = now_.Add(d);
  mono_ += d;
}

// Throwing from the hook lets a test catch the fatal error as FatalExit. The hook is global, so
// these objects must also end in reverse order.
ScopedFatalThrow::ScopedFatalThrow()
    : previous_(Log::Default().SetFatalHook([](const std::string& m) { throw FatalExit{m}; })) {}

ScopedFatalThrow::~ScopedFatalThrow() { Log::Default().SetFatalHook(previous_); }

// A file that cannot be opened yields an empty string, not an exception.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

std::filesystem::path SourceDir() {
  const char* s = std::getenv("QIV_SOURCE_DIR");
  return s ? std::filesystem::path(s) : std::filesystem::current_path();
}

std::filesystem::path BinaryDir() {
  const char* s = std::getenv("QIV_BINARY_DIR");
  return s ? std::filesystem::path(s) : std::filesystem::current_path();
}

}  // namespace qiv::test
