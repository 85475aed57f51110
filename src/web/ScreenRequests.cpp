/*
 * Passes a screen request through three gates in turn: the address's own budget, the budget shared
 * by remotes, and the count of waiting requests.
 */
#include "web/ScreenRequests.h"

#include "web/ConnectionLimits.h"

namespace qiv::web {

ScreenRequests::ScreenRequests(ScreenRequestLimits limits)
    : limits_(limits), perAddress_(limits.perAddress), allRemote_(limits.allRemote, 1) {}

bool ScreenRequests::Admit(const boost::asio::ip::address& address) {
  const bool loopback = IsLoopbackAddress(address);
  if (!perAddress_.TrySpend(address.to_string())) return false;
  // Asked second, so that an address over its own budget takes nothing from the shared one.
  if (!loopback && !allRemote_.TrySpend("remote")) return false;
  if (++waiting_ > limits_.waiting) {
    --waiting_;
    return false;
  }
  return true;
}

}  // namespace qiv::web
