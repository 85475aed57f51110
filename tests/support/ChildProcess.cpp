/*
 * Runs programs for the tests, with their standard streams on pipes. The constructor forks and
 * starts a collector thread, which appends stdout and stderr to two strings under mu_ and signals
 * changed_. The waiting methods sleep on that condition until their text has come, the streams
 * have ended or the limit is over. The exit status is fetched once and kept in status_, which from
 * then on marks the process as gone. Destruction kills what still runs, then stops the thread,
 * then closes the descriptors.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qiv::test {
namespace {

// Plain numbers without a destructor; whoever holds a Pipe closes its ends.
struct Pipe {
  int read = -1;
  int write = -1;
};

// O_CLOEXEC keeps the ends out of programs started later, which would otherwise hold a stream
// open. The copies made by dup2 do not have the flag, so the child keeps just its three standard
// streams.
Pipe MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  return {fds[0], fds[1]};
}

// Setting -1 makes a second call harmless and lets WriteLine see that the input is closed.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// In the forked child: only async-signal-safe calls until exec.
[[noreturn]] void ExecChild(const std::vector<char*>& argv, const std::filesystem::path& workDir, pid_t parent,
                            const Pipe& in, const Pipe& out, const Pipe& err) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(126);  // the test ended before the signal was armed
  ::dup2(in.read, STDIN_FILENO);
  ::dup2(out.write, STDOUT_FILENO);
  ::dup2(err.write, STDERR_FILENO);
  // This comes before exec, so a relative program path containing a slash is looked up from
  // workDir.
  if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(126);
  ::execvp(argv[0], argv.data());
  // The text goes to the error pipe and shows up in Errors(); the -1 drops the closing zero byte.
  static constexpr char kFailed[] = "exec failed\n";
  (void)!::write(STDERR_FILENO, kFailed, sizeof kFailed - 1);
  ::_exit(127);
}

// Counts without overlap: "aa" is found twice in "aaaa". text needs at least one character, since
// the search moves on by its length.
size_t Count(std::string_view haystack, std::string_view text) {
  size_t n = 0;
  for (size_t at = haystack.find(text); at != std::string_view::npos; at = haystack.find(text, at + text.size())) ++n;
  return n;
}

}  // namespace

// The prefix goes in front of the program, but name_ is taken from the program itself. The death
// signal set in ExecChild is tied to the forking thread, so create the object on a thread that
// outlives the child.
ChildProcess::ChildProcess(std::vector<std::string> argv, ChildOptions options) {
  if (argv.empty()) throw std::invalid_argument("ChildProcess: no program");
  name_ = std::filesystem::path(argv[0]).filename().string();
  std::vector<std::string> full = options.prefix;
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> cargv;
  // The pointers refer to the strings in full, which must stay unchanged until the fork. The array
  // is built now because the child may not allocate.
  for (auto& a : full) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  Pipe in = MakePipe(), out = MakePipe(), err = MakePipe();
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) ExecChild(cargv, options.workDir, parent, in, out, err);
  // Also here, so that a signal to the group cannot race the child's own setpgid.
  ::setpgid(pid_, pid_);
  ::close(in.read);
  ::close(out.write);
  ::close(err.write);
  // With the child's ends closed on this side, out and err can reach their end once no other
  // process holds them.
  in_ = in.write;
  out_ = out.read;
  err_ = err.read;
  // Started last, because Collect reads out_ and err_.
  collector_ = std::thread([this] { Collect(); });
}

ChildProcess::~ChildProcess() {
  KillAndReap();
  {
    // The flag is needed because a process started by the child may still hold a pipe open, and
    // the end of stream would then not come.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  collector_.join();
  CloseFd(in_);
  CloseFd(out_);
  CloseFd(err_);
}

void ChildProcess::KillAndReap() {
  // After the status has been fetched the system may give the pid to another process, so it must
  // not be signalled any more.
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
}

void ChildProcess::Collect() {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  std::string* sinks[2] = {&output_, &errors_};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
    }
    // Timeout and error both lead back to the stop_ check, so a stop is noticed after about 100 ms
    // at the latest.
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        fds[i].fd = -1;  // end of stream: poll ignores negative descriptors
        --open;
        continue;
      }
      // The lock covers just the append, not the poll or the read, so readers are not held up by a
      // silent child.
      std::lock_guard lock(mu_);
      sinks[i]->append(buf, static_cast<size_t>(n));
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mu_);
  // Reached only when both streams have ended, not after stop_; it releases waiters whose text can
  // no longer come.
  drained_ = true;
  changed_.notify_all();
}

bool ChildProcess::WriteLine(std::string_view line) {
  if (in_ < 0) return false;
  std::string text(line);
  text += '\n';
  size_t done = 0;
  while (done < text.size()) {
    // A pipe may take only part of the text, so the loop goes on from done.
    const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::CloseInput() { CloseFd(in_); }

std::string ChildProcess::Output() const {
  std::lock_guard lock(mu_);
  return output_;
}

std::string ChildProcess::Errors() const {
  std::lock_guard lock(mu_);
  return errors_;
}

size_t ChildProcess::CountInOutput(std::string_view text) const {
  std::lock_guard lock(mu_);
  return Count(output_, text);
}

// Counts from the offset from, usually an earlier OutputSize(), so older matches do not satisfy
// the wait. An offset past the end is clamped, as substr would throw. The final count decides, so
// text that arrives just before the stream ends still gives true.
bool ChildProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds limit, size_t times,
                                 size_t from) const {
  std::unique_lock lock(mu_);
  auto count = [&] { return Count(std::string_view(output_).substr(std::min(from, output_.size())), text); };
  // Once the streams have ended nothing more can come.
  changed_.wait_for(lock, limit, [&] { return drained_ || count() >= times; });
  return count() >= times;
}

size_t ChildProcess::OutputSize() const {
  std::lock_guard lock(mu_);
  return output_.size();
}

std::optional<std::string> ChildProcess::FirstLine(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, limit, [&] { return drained_ || output_.find('\n') != std::string::npos; });
  const size_t end = output_.find('\n');
  // Text without a line break is not a line, even when the stream has ended.
  if (end == std::string::npos) return std::nullopt;
  return output_.substr(0, end);
}

// Reaches the process alone, while KillAndReap signals its whole group.
void ChildProcess::Signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

// Returns the raw wait status, to be read with WIFEXITED and the like, or none when the limit
// passes. Waiting for the last output can add up to two seconds to the limit.
std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds limit) {
  if (!WaitUntil([&] { return !Running(); }, limit, std::chrono::milliseconds(20))) return std::nullopt;
  // The streams end with the process (unless something it started holds them).
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, std::chrono::seconds(2), [&] { return drained_; });
  return status_;
}

bool ChildProcess::Running() {
  int status = 0;
  // WNOHANG only asks. A finished child is reaped here, and its status is stored because it can be
  // fetched just once.
  if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return !status_;
}

ProgramResult RunProgram(std::vector<std::string> argv, ChildOptions options, std::chrono::milliseconds limit) {
  ChildProcess child(std::move(argv), std::move(options));
  // A program that reads its input sees the end at once instead of waiting until the limit.
  child.CloseInput();
  ProgramResult result;
  const std::optional<int> status = child.WaitExit(limit);
  // After a timeout or a death by signal, status keeps its initial value. A program still running
  // is killed when child goes out of scope.
  if (status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
  result.output = child.Output();
  result.errors = child.Errors();
  return result;
}

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Tested before the deadline, so the condition is tried at least once even with a limit of
    // zero. The wait can overrun by about one step.
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

}  // namespace qiv::test
