#include "WebFixture.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "web/ClientManager.h"
#include "web/WebService.h"

namespace qiv::fuzz {

namespace {

constexpr int kAnswerLimitSeconds = 5;

std::filesystem::path PublicDir() {
  const auto dir = std::filesystem::temp_directory_path() / ("qiv-fuzz-web-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "resourse");
  std::ofstream(dir / "resourse" / "a.js") << "var a = 1;\n";
  return dir;
}

struct Service {
  Service() {
    hub.EndProcess = [](int) {};  // "CloseEXE" must not end the fuzzer
    hub.Start();
    web.Start();
  }
  ~Service() {
    web.Stop();
    hub.Stop();
    std::filesystem::remove_all(publicDir);
  }
  std::filesystem::path publicDir = PublicDir();
  web::ClientManager hub{web::HubLimits{.closeExeDelay = std::chrono::milliseconds(1)}};
  web::WebService web{web::WebServiceOptions{.address = "127.0.0.1", .port = 0, .publicDir = publicDir},
                      hub, [](const localcache::AnyMap& parameters) { return parameters; }};
};

void SetTimeouts(int fd) {
  const timeval limit{.tv_sec = kAnswerLimitSeconds, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const int on = 1;  // each small frame goes out at once, not after a delayed acknowledgement
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A connect interrupted by the fuzzer's timer signal goes on in the
// background: wait for its outcome.
bool ConnectedAfterSignal(int fd) {
  if (errno != EINTR) return false;
  pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
  int ready;
  do {
    ready = ::poll(&p, 1, kAnswerLimitSeconds * 1000);
  } while (ready < 0 && errno == EINTR);
  int error = 0;
  socklen_t size = sizeof error;
  return ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace

int WebPort() {
  static Service service;
  return service.web.Port();
}

int Connect() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) __builtin_trap();
  SetTimeouts(fd);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(WebPort()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && !ConnectedAfterSignal(fd))
    __builtin_trap();
  return fd;
}

void SendAll(int fd, std::string_view bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

std::string ReadUntil(int fd, std::string_view end) {
  std::string answer;
  // Byte by byte when looking for the header's end, so nothing after it is taken.
  const size_t chunk = end.empty() ? 4096 : 1;
  std::string buf(chunk, '\0');
  while (end.empty() || !answer.ends_with(end)) {
    const ssize_t n = ::recv(fd, buf.data(), chunk, 0);
    if (n > 0) {
      answer.append(buf.data(), static_cast<size_t>(n));
      continue;
    }
    // A socket with a time limit is not restarted after a signal (the
    // fuzzer's own timer ticks), so an interrupted read is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) __builtin_trap();  // the service hangs
    break;
  }
  return answer;
}

std::string Exchange(std::string_view bytes) {
  const int fd = Connect();
  SendAll(fd, bytes);
  ::shutdown(fd, SHUT_WR);
  std::string answer = ReadUntil(fd, {});
  ::close(fd);
  return answer;
}

}  // namespace qiv::fuzz
