/*
 * Builds log line prefixes and passes finished lines to a sink. Until Start, the level lies above
 * Fatal and nothing is enabled. Enabled reads the atomic level without the lock, so Stop may run
 * before Emit, which therefore tests the sink again under the mutex.
 */
#include "net/tcplog/Logger.h"

#include <filesystem>

namespace qiv::tcplog {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Fatal: return "FATAL";
  }
  return "?";
}

std::string ShortFunctionName(std::string_view signature) {
  const size_t paren = signature.find('(');
  std::string_view name = signature.substr(0, paren);
  if (const size_t space = name.rfind(' '); space != std::string_view::npos) name.remove_prefix(space + 1);
  // Keep the last two scopes: "Class::Function" (or "namespace::Function").
  size_t cut = name.rfind("::");
  // For "void qiv::tcpmsg::ClientConn::Start()" the second "::" from the right precedes
  // ClientConn, leaving "ClientConn::Start". With a single scope the search finds nothing and the
  // name stays whole.
  if (cut != std::string_view::npos && cut > 0) cut = name.rfind("::", cut - 1);
  if (cut != std::string_view::npos) name.remove_prefix(cut + 2);
  return std::string(name);
}

std::string LinePrefix(Level level, const SourceLocation& where) {
  return fmt::format("{:>5} [{}] ({}:{}) - ", LevelName(level), ShortFunctionName(where.function_name()),
                     std::filesystem::path(where.file_name()).filename().string(), where.line());
}

void Logger::Start(Sink sink, Level level) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
  level_ = static_cast<int>(level);
}

void Logger::Stop() {
  std::lock_guard lock(mu_);
  level_ = static_cast<int>(Level::Fatal) + 1;
  sink_ = nullptr;
}

bool Logger::Enabled(Level level) const { return static_cast<int>(level) >= level_.load(); }

void Logger::Emit(const std::string& line) {
  std::lock_guard lock(mu_);
  // The sink runs with the mutex held, so it must not call Start, Stop or an enabled report on
  // this logger.
  if (sink_) sink_(line);
}

}  // namespace qiv::tcplog
