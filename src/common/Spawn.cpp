#include "common/Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace qiv {
namespace {

// The file the exec will run: a name without "/" is looked up on PATH as a shell would.
std::string ResolveProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, colon)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

// Every descriptor from 3 up closes at the exec, whoever opened it and however.
void CloseOnExecFrom3() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long last = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (last > 0 ? last : 65536); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void DefaultSignals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the child: only async-signal-safe calls until the exec.
[[noreturn]] void RunChild(const char* file, char* const* argv, const char* dir, pid_t parent, int errorPipe) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  int error = 0;
  if (::getppid() != parent) ::_exit(127);  // the parent ended before the death signal was set
  DefaultSignals();
  CloseOnExecFrom3();
  if (::chdir(dir) != 0) error = errno;
  if (error == 0) {
    ::execve(file, argv, environ);
    error = errno;
  }
  while (::write(errorPipe, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

SpawnResult SpawnTiedToThread(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  SpawnResult result;
  if (args.empty()) return {-1, EINVAL};
  const std::string file = ResolveProgram(args.front());
  if (file.empty()) return {-1, ENOENT};
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {-1, errno};
  const pid_t parent = ::getpid();
  result.pid = ::fork();
  if (result.pid == 0) RunChild(file.c_str(), argv.data(), dir.c_str(), parent, pipeFds[1]);
  ::close(pipeFds[1]);
  if (result.pid < 0) {
    result.error = errno;
  } else {
    // The pipe closes at a successful exec; a failed one sends its errno.
    int error = 0;
    ssize_t n;
    while ((n = ::read(pipeFds[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof error)) result.error = error;
  }
  ::close(pipeFds[0]);
  return result;
}

}  // namespace qiv
