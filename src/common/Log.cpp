/*
 * Turns log calls into whole formatted lines and sends them through one spdlog logger to a
 * replaceable destination plus any captures. A call passes the level filter, then the distributing
 * sink, then the attached sinks, which format the line and write or store it on the calling
 * thread. The destination starts as standard error and is swapped for the start-up file or the
 * daily file while the logger stays the same. A fatal call logs first, then runs the hook, and
 * does not return to its caller.
 */
#include "common/Log.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "common/Fd.h"
#include "common/LogFileWriter.h"

namespace qiv {
namespace {

spdlog::level::level_enum ToSpd(LogLevel level) {
  switch (level) {
    case LogLevel::Panic:
    case LogLevel::Fatal:
      return spdlog::level::critical;
    case LogLevel::Error:
      return spdlog::level::err;
    case LogLevel::Warning:
      return spdlog::level::warn;
    case LogLevel::Info:
      return spdlog::level::info;
    case LogLevel::Debug:
      return spdlog::level::debug;
    case LogLevel::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::info;
}

// Not an exact inverse of ToSpd: Panic and Fatal both map to critical, so a Panic line comes back
// as Fatal and prints FATAL.
LogLevel FromSpd(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
      return LogLevel::Fatal;
    case spdlog::level::err:
      return LogLevel::Error;
    case spdlog::level::warn:
      return LogLevel::Warning;
    case spdlog::level::debug:
      return LogLevel::Debug;
    case spdlog::level::trace:
      return LogLevel::Trace;
    default:
      return LogLevel::Info;
  }
}

// "src/common/Log.cpp" gives "Log.cpp"; a name without a slash is kept whole. The view points into
// file, so it must not outlive it.
std::string_view BaseName(const char* file) {
  if (file == nullptr) return {};
  std::string_view f(file);
  const size_t slash = f.find_last_of('/');
  return slash == std::string_view::npos ? f : f.substr(slash + 1);
}

std::string_view Payload(const spdlog::details::log_msg& msg) { return {msg.payload.data(), msg.payload.size()}; }

// The station's line format.
class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(const Clock& clock) : clock_(clock) {}
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const SourceLoc loc{msg.source.filename, msg.source.line};
    // The logger is synchronous, so getGID sees the thread that called Write. The time comes from
    // the injected clock, not from the message's own timestamp.
    const std::string line = FormatLogLine(clock_.Now().Local(), loc, getGID(), FromSpd(msg.level), Payload(msg));
    dest.append(line.data(), line.data() + line.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(clock_); }

 private:
  // Held by reference and shared with clones, so the clock must outlive the sink.
  const Clock& clock_;
};

// Keeps a message on one line: a newline becomes a backslash and an n, and quotes and backslashes
// get a backslash in front, so a"b becomes "a\"b".
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// key=value text form of the start-up file and of standard error.
class TextFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    std::string level = LogLevelName(FromSpd(msg.level));
    for (char& c : level) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string line =
        "time=\"" + Time::Now().RFC3339() + "\" level=" + level + " msg=" + Quote(Payload(msg)) + "\n";
    dest.append(line.data(), line.data() + line.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<TextFormatter>(); }
};

// The start-up file "log.log": appended to, one whole line per write.
class EarlyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit EarlyFileSink(int fd) : fd_(fd) {}
  // The sink owns fd, so it is closed once a new destination has replaced this one.
  ~EarlyFileSink() override { ::close(fd_); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    const std::string err = WriteAll(fd_, {buf.data(), buf.size()});
    // A failed write is reported on standard error rather than through the log, which would
    // re-enter this sink while its mutex is held.
    if (!err.empty()) std::fprintf(stderr, "Failed to write to log, %s\n", err.c_str());
  }
  void flush_() override {}

 private:
  int fd_;
};

// LogFileWriter is not thread-safe; base_sink holds its mutex around sink_it_, which makes writes
// and day switches take turns.
class DailySink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit DailySink(std::unique_ptr<LogFileWriter> writer) : writer_(std::move(writer)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    const std::string err = writer_->Write({buf.data(), buf.size()});
    if (!err.empty()) std::fprintf(stderr, "Failed to write to log, %s\n", err.c_str());
  }
  void flush_() override {}

 private:
  std::unique_ptr<LogFileWriter> writer_;
};

}  // namespace

struct Log::Impl {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::sink> destination;
  std::mutex mu;  // guards destination swaps against capture add/remove
  // Declared after dist because members are initialised in declaration order and the logger copies
  // that pointer.
  spdlog::logger logger{"qiv", dist};

  void SetDestination(std::shared_ptr<spdlog::sinks::sink> sink) {
    std::lock_guard lock(mu);
    // Works on a copy and installs it in one step, so no line meets a half-changed list. On the
    // first call destination is null and nothing is erased; captures keep their order after the
    // new destination.
    auto sinks = dist->sinks();
    std::erase(sinks, destination);
    destination = std::move(sink);
    sinks.insert(sinks.begin(), destination);
    dist->set_sinks(std::move(sinks));
  }
  void AddExtra(std::shared_ptr<spdlog::sinks::sink> sink) {
    std::lock_guard lock(mu);
    dist->add_sink(std::move(sink));
  }
  void RemoveExtra(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    std::lock_guard lock(mu);
    dist->remove_sink(sink);
  }
};

Log::Log() : impl_(std::make_shared<Impl>()) {
  impl_->logger.set_level(spdlog::level::info);
  auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  err->set_formatter(std::make_unique<TextFormatter>());
  impl_->SetDestination(std::move(err));
  fatalHook_ = [](const std::string&) { std::_Exit(1); };
}

Log& Log::Default() {
  static Log log;
  return log;
}

bool Log::UseEarlyFile(const std::filesystem::path& file) {
  // Created rw-r--r-- (before the process's mask); an existing file keeps its mode.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  auto sink = std::make_shared<EarlyFileSink>(fd);
  sink->set_formatter(std::make_unique<TextFormatter>());
  impl_->SetDestination(std::move(sink));
  return true;
}

bool Log::InitLog(const std::string& logPath, const std::string& appName, const std::string& encoding,
                  const Clock& clock) {
  // The file is opened before the swap, so on failure the error line still goes to the current
  // destination.
  auto writer = std::make_unique<LogFileWriter>(logPath, appName, encoding, clock);
  if (!writer->IsOpen()) {
    Write(LogLevel::Error, {}, writer->error());
    return false;
  }
  auto sink = std::make_shared<DailySink>(std::move(writer));
  sink->set_formatter(std::make_unique<LineFormatter>(clock));
  impl_->SetDestination(std::move(sink));
  return true;
}

void Log::Write(LogLevel level, SourceLoc loc, std::string message) {
  impl_->logger.log(spdlog::source_loc{loc.file, loc.line, nullptr}, ToSpd(level), std::string_view(message));
}

void Log::Fatal(SourceLoc loc, std::string message) {
  Write(LogLevel::Fatal, loc, message);
  impl_->logger.flush();
  FatalHook hook;
  {
    // The hook is copied under the lock but run outside it, so it may call SetFatalHook without
    // deadlock.
    std::lock_guard lock(hookMutex_);
    hook = fatalHook_;
  }
  hook(message);
  // A hook that returns must not let the caller go on.
  throw FatalExit{std::move(message)};
}

Log::FatalHook Log::SetFatalHook(FatalHook hook) {
  std::lock_guard lock(hookMutex_);
  std::swap(hook, fatalHook_);
  return hook;
}

struct Log::Capture::Sink final : spdlog::sinks::base_sink<std::mutex> {
  std::vector<std::string> lines;
  std::vector<std::string> Snapshot() {
    // mutex_ is the one base_sink holds during sink_it_, so the copy never overlaps an append.
    std::lock_guard lock(mutex_);
    return lines;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    lines.emplace_back(buf.data(), buf.size());
  }
  void flush_() override {}
};

Log::Capture::Capture() : sink_(std::make_shared<Sink>()) {
  // The formatter is set before the sink is attached, so no line can arrive in spdlog's default
  // pattern. The logger's level still applies: debug and trace lines are not captured.
  sink_->set_formatter(std::make_unique<LineFormatter>(Clock::System()));
  Log::Default().impl_->AddExtra(sink_);
}

Log::Capture::~Capture() { Log::Default().impl_->RemoveExtra(sink_); }

std::vector<std::string> Log::Capture::Lines() const { return sink_->Snapshot(); }

std::string Log::Capture::Text() const {
  std::string all;
  for (const auto& l : Lines()) all += l;
  return all;
}

std::string LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Panic:
      return "PANIC";
    case LogLevel::Fatal:
      return "FATAL";
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warning:
      return "WARNING";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  return "UNKNOWN";
}

std::string FormatLogLine(const Time& now, SourceLoc loc, uint64_t goid, LogLevel level, std::string_view msg) {
  std::string line = "[-" + now.DateTimeText() + "-] [----] [-";
  line += BaseName(loc.file);
  line += ":" + std::to_string(loc.file ? loc.line : 0) + "-][-GOID:" + std::to_string(goid) + "-][-";
  line += LogLevelName(level) + "-] [-";
  line += msg;
  line += "-] \n";
  return line;
}

uint64_t getGID() {
  // The number printed as GOID is the kernel's thread id, which may be reused after a thread ends.
  const long tid = ::syscall(SYS_gettid);
  return tid > 0 ? static_cast<uint64_t>(tid) : 0;
}

}  // namespace qiv
