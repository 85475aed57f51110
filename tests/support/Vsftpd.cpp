/*
 * Runs a real vsftpd as a child process: folders are prepared, a configuration is written, the
 * server is forked and then polled until it greets. A pid_ above zero means a child that still has
 * to be ended and reaped, and Stop relies on that. A failed start is cleaned up and repeated with
 * new ports, up to three attempts.
 */
#include "Vsftpd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace qiv::test {
namespace {

constexpr const char* kVsftpd = "/usr/sbin/vsftpd";
constexpr int kPasvPorts = 40;

// True when a TCP connection to 127.0.0.1:port gets a "220" greeting.
bool Greets(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // One second at most per receive: a listener that accepts but stays silent must not hold up the
  // deadline loop in WaitForGreeting.
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4] = {};
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::recv(fd, buf, 3, 0) == 3 &&
                  std::string(buf, 3) == "220";
  ::close(fd);
  return ok;
}

// vsftpd drops to this user for anonymous sessions; Debian's package creates "ftp".
std::string FtpUser() { return ::getpwnam("ftp") != nullptr ? "ftp" : "nobody"; }

}  // namespace

Vsftpd::Vsftpd() : root_(dir_ / "root") {
  if (::access(kVsftpd, X_OK) != 0) throw std::runtime_error("vsftpd is not installed (scripts/setup installs it)");
  if (::geteuid() != 0) throw std::runtime_error("vsftpd must be started as root");
  // vsftpd refuses a chroot folder the session user may write to, and needs to read it.
  const auto empty = dir_ / "empty";
  std::filesystem::create_directories(root_);
  std::filesystem::create_directories(empty);
  for (const auto& d : {dir_.path(), root_, empty}) ::chmod(d.c_str(), 0755);

  // A free port may be taken by another test before vsftpd binds it: try afresh.
  for (int attempt = 1;; ++attempt) {
    try {
      Start(empty);
      return;
    } catch (const std::exception&) {
      // The destructor does not run when the constructor throws, so a child that is still alive
      // has to be ended here.
      Stop();
      if (attempt == 3) throw;
    }
  }
}

void Vsftpd::Start(const std::filesystem::path& emptyDir) {
  port_ = FreeTcpPort();
  // Both ends of the passive range are inclusive: pasvMin to pasvMin + 40 is 41 ports, hence the +
  // 1.
  const int pasvMin = ReservePorts(kPasvPorts + 1);
  const auto conf = dir_ / "vsftpd.conf";
  std::ofstream(conf) << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port_
                      << "\nbackground=NO\nanonymous_enable=YES\nno_anon_password=YES\nlocal_enable=NO\n"
                         "write_enable=NO\nanon_root="
                      << root_.string() << "\nsecure_chroot_dir=" << emptyDir.string() << "\nftp_username=" << FtpUser()
                      << "\npasv_enable=YES\npasv_address=127.0.0.1\npasv_min_port=" << pasvMin
                      << "\npasv_max_port=" << pasvMin + kPasvPorts
                      << "\nconnect_from_port_20=NO\nseccomp_sandbox=NO\nxferlog_enable=NO\n"
                         "vsftpd_log_file="
                      << (dir_ / "vsftpd.log").string() << "\n";

  // Parent and child both call setpgid, so the group exists whichever of them runs first; Stop
  // needs it for kill(-pid_). If exec fails, the child leaves with 127 and WaitForGreeting reports
  // it as an exit at start.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // no server outlives a test process killed at its time limit
    const int out = ::open((dir_ / "vsftpd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execl(kVsftpd, kVsftpd, conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
  WaitForGreeting();
}

void Vsftpd::WaitForGreeting() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // This call has reaped the child, so pid_ is reset: Stop must not signal a number the system
    // may give to another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("vsftpd exited at start: " + ReadFile(dir_ / "vsftpd.out"));
    }
    if (Greets(port_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("vsftpd did not answer on port " + std::to_string(port_));
}

Vsftpd::~Vsftpd() { Stop(); }

void Vsftpd::Stop() {
  // Covers a failed fork, a child already reaped and a second call. The negative pid below signals
  // the whole group, and the wait leaves no zombie behind.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace qiv::test
