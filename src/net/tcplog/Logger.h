// The message connection framework's leveled logger. A logger reports nothing
// until it is started with a sink; the station never starts one, so the
// framework's reports stay silent there. Thread-safe.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include "common/SourceLocation.h"
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace qiv::tcplog {

enum class Level { Debug = 0, Info = 1, Warn = 2, Error = 3, Fatal = 4 };

std::string_view LevelName(Level level);

// "%5s [%s] (%s:%d) - " — level right-aligned in five characters, the
// reporting function (without namespaces above the framework's own), the
// source file name and the line.
std::string LinePrefix(Level level, const SourceLocation& where);
// Shortens a compiler function signature to "Class::Function".
std::string ShortFunctionName(std::string_view signature);

class Logger {
 public:
  using Sink = std::function<void(const std::string& line)>;

  void Start(Sink sink, Level level = Level::Debug);
  void Stop();
  bool Enabled(Level level) const;

  // Formatted report: prefix followed by the report's own format applied to its arguments.
  template <class... Args>
  void Logf(Level level, const SourceLocation& where, fmt::format_string<Args...> format, Args&&... args) {
    if (!Enabled(level)) return;
    Emit(LinePrefix(level, where) + fmt::format(format, std::forward<Args>(args)...));
  }
  // Plain report: prefix, the arguments separated by blanks, a line end.
  template <class... Args>
  void Log(Level level, const SourceLocation& where, const Args&... args) {
    if (!Enabled(level)) return;
    std::string text;
    ((text += (text.empty() ? "" : " ") + fmt::format("{}", args)), ...);
    Emit(LinePrefix(level, where) + text + "\n");
  }

 private:
  void Emit(const std::string& line);

  mutable std::mutex mu_;
  Sink sink_;
  std::atomic<int> level_{static_cast<int>(Level::Fatal) + 1};  // above every level: not started
};

}  // namespace qiv::tcplog

// Reports through an optional logger pointer (null: no report).
#define TCPLOGF(logger, level, ...)                                                  \
  do {                                                                               \
    if ((logger) && (logger)->Enabled(level))                                        \
      (logger)->Logf(level, ::qiv::SourceLocation::current(), __VA_ARGS__);          \
  } while (0)
