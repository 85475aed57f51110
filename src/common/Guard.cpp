/*
 * Logs a caught failure under the guard's own source location, not this function's.
 */
#include "common/Guard.h"

namespace qiv::detail {

void LogGuardFailure(const GuardName& name, std::string_view what) {
  std::string msg(name.name);
  msg += ':';
  msg += what;
  Log::Default().Write(LogLevel::Error, name.loc, std::move(msg));
}

}  // namespace qiv::detail
