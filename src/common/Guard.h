// The recovery guard: runs an operation, and if it fails with an exception
// logs "<name>:<what>" at error level and returns the operation's empty result
// (or the given fallback). Whatever the operation changed before stays changed.
// A fatal stop (FatalExit) is never caught here.
//
//   Guard("LoadConfig", [&] { ... });
//   int n = GuardOr("Count", -1, [&] { ... });
#pragma once

#include <exception>
#include <optional>
#include "common/SourceLocation.h"
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/Log.h"

namespace qiv {

// The guard's name together with the place it was set up (for the log line).
struct GuardName {
  GuardName(const char* n, SourceLocation l = SourceLocation::current())
      : name(n), loc{l.file_name(), static_cast<int>(l.line())} {}
  std::string_view name;
  SourceLoc loc;
};

namespace detail {
void LogGuardFailure(const GuardName& name, std::string_view what);

// Runs f; false (after logging) when it failed.
template <class F>
bool RunGuarded(const GuardName& name, F&& f) {
  try {
    std::forward<F>(f)();
    return true;
  } catch (const FatalExit&) {
    throw;
  } catch (const std::exception& e) {
    LogGuardFailure(name, e.what());
  } catch (...) {
    LogGuardFailure(name, "unknown failure");
  }
  return false;
}
}  // namespace detail

template <class F, class R = std::invoke_result_t<F>>
R GuardOr(GuardName name, R fallback, F&& f) {
  std::optional<R> result;
  detail::RunGuarded(name, [&] { result.emplace(std::forward<F>(f)()); });
  return result ? std::move(*result) : std::move(fallback);
}

template <class F>
std::invoke_result_t<F> Guard(GuardName name, F&& f) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    detail::RunGuarded(name, std::forward<F>(f));
  } else {
    return GuardOr(name, R{}, std::forward<F>(f));
  }
}

}  // namespace qiv
