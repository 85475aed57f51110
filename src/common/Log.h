// The station's process-wide log.
//
// Before InitLog lines go to standard error, then (UseEarlyFile) to "log.log"
// in a key=value text form; after InitLog to one file per day under the log
// root in the station's bracketed line format. Lines below info are dropped.
// Thread-safe: any thread may log; one whole line is written at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "common/Time.h"

namespace qiv {

enum class LogLevel { Panic, Fatal, Error, Warning, Info, Debug, Trace };

struct SourceLoc {
  const char* file = nullptr;  // as given by __FILE__; the formatter keeps the base name
  int line = 0;
};

// Thrown by a test's fatal hook so that the fatal path ends the test's call
// instead of the process. Not a std::exception: no recovery guard catches it.
struct FatalExit {
  std::string message;
};

class Log {
 public:
  // A log of its own that writes to standard error (tests; the station uses Default()).
  Log();
  static Log& Default();

  // Makes "log.log" (or the given file) the destination; false if it cannot be opened.
  bool UseEarlyFile(const std::filesystem::path& file);
  // Installs the daily writer under logPath; false (and the destination unchanged) on failure.
  bool InitLog(const std::string& logPath, const std::string& appName, const std::string& encoding,
               const Clock& clock = Clock::System());

  void Write(LogLevel level, SourceLoc loc, std::string message);
  // Logs at fatal level, then runs the fatal hook (by default: end the process with status 1).
  [[noreturn]] void Fatal(SourceLoc loc, std::string message);

  // Replaces what Fatal does after logging; returns the previous hook.
  using FatalHook = std::function<void(const std::string& message)>;
  FatalHook SetFatalHook(FatalHook hook);

  // Extra destination that receives every line in the daily line format (tests).
  class Capture;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::mutex hookMutex_;
  FatalHook fatalHook_;
};

// Collects formatted lines while it lives.
class Log::Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<std::string> Lines() const;
  std::string Text() const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

// One line of the daily format, "[-time-] [----] [-file:line-][-GOID:n-][-LEVEL-] [-msg-] \n".
std::string FormatLogLine(const Time& now, SourceLoc loc, uint64_t goid, LogLevel level, std::string_view msg);
std::string LogLevelName(LogLevel level);
uint64_t getGID();

namespace detail {
template <class T>
constexpr bool kIsText = std::is_convertible_v<const T&, std::string_view>;

template <class T>
void AppendOperand(std::string& out, const T& v) {
  if constexpr (kIsText<T>) {
    out += std::string_view(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<T>) {
    out += fmt::format("{}", v);  // shortest exact form of numbers
  } else {
    std::ostringstream os;
    os << v;
    out += os.str();
  }
}
}  // namespace detail

// Joins operands as the log's print form does: a space only between two
// neighbouring operands that are both not text.
template <class... Args>
std::string JoinOperands(const Args&... args) {
  std::string out;
  bool prevNonText = false;
  bool first = true;
  (
      [&] {
        constexpr bool isText = detail::kIsText<Args>;
        if (!first && prevNonText && !isText) out += ' ';
        detail::AppendOperand(out, args);
        prevNonText = !isText;
        first = false;
      }(),
      ...);
  return out;
}

// Operands joined by single spaces (the print-line form).
template <class... Args>
std::string JoinSpaced(const Args&... args) {
  std::string out;
  bool first = true;
  ((out += first ? "" : " ", detail::AppendOperand(out, args), first = false), ...);
  return out;
}

}  // namespace qiv

#define QIV_HERE \
  ::qiv::SourceLoc { __FILE__, __LINE__ }
#define QLOG_ERROR(...) ::qiv::Log::Default().Write(::qiv::LogLevel::Error, QIV_HERE, ::qiv::JoinOperands(__VA_ARGS__))
#define QLOG_WARN(...) ::qiv::Log::Default().Write(::qiv::LogLevel::Warning, QIV_HERE, ::qiv::JoinOperands(__VA_ARGS__))
#define QLOG_INFO(...) ::qiv::Log::Default().Write(::qiv::LogLevel::Info, QIV_HERE, ::qiv::JoinOperands(__VA_ARGS__))
#define QLOG_DEBUG(...) ::qiv::Log::Default().Write(::qiv::LogLevel::Debug, QIV_HERE, ::qiv::JoinOperands(__VA_ARGS__))
#define QLOG_PRINTLN(...) ::qiv::Log::Default().Write(::qiv::LogLevel::Info, QIV_HERE, ::qiv::JoinSpaced(__VA_ARGS__))
#define QLOG_FATAL(...) ::qiv::Log::Default().Fatal(QIV_HERE, ::qiv::JoinOperands(__VA_ARGS__))
