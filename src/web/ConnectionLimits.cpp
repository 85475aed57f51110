/*
 * Counts open connections in all, from remote machines and per address, and hands out a slot for
 * each admitted one whose destruction undoes the counting. Admit checks the caps and raises the
 * counters within one locked section, so two threads cannot both take the last place. The counters
 * sit in a State shared by the limits object and its slots, so a slot dropped late still finds
 * them. AcceptBackoff is independent of this and works out how long an accept loop waits after a
 * failure.
 */
#include "web/ConnectionLimits.h"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <map>
#include <mutex>

#include "common/Log.h"

namespace qiv::web {

namespace {

using Clock = std::chrono::steady_clock;

// The per-address log times are forgotten after a period; this many distinct
// addresses inside one period are not logged one by one.
constexpr size_t kLoggedAddressesMax = 4096;

std::string Key(const boost::asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return a.to_v6().to_v4().to_string();
  return a.to_string();
}

}  // namespace

bool IsLoopbackAddress(const boost::asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return a.to_v6().to_v4().is_loopback();
  return a.is_loopback();
}

ConnectionCaps FitToDescriptors(ConnectionCaps caps) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return caps;
  const size_t half = static_cast<size_t>(limit.rlim_cur / 2);
  // With a descriptor limit of 256 and the default caps, total falls to 128 and the reserve stays
  // 16. A limit of 1 gives half = 0, which is raised to 1, and the reserve drops to 0.
  caps.total = std::max<size_t>(1, std::min(caps.total, half));
  caps.loopbackReserve = std::min(caps.loopbackReserve, caps.total / 2);
  return caps;
}

struct ConnectionLimits::State {
  explicit State(ConnectionCaps c) : caps(c) {}

  // Whether a refusal of key is to be logged now (once a period per address).
  bool LogDue(const std::string& key, Clock::time_point now) {
    // Expired entries go first, so an address still in the map was logged within the period.
    std::erase_if(lastLogged, [&](const auto& e) { return now - e.second >= caps.logEvery; });
    if (lastLogged.contains(key) || lastLogged.size() >= kLoggedAddressesMax) return false;
    lastLogged.emplace(key, now);
    return true;
  }

  const ConnectionCaps caps;
  mutable std::mutex mu;
  size_t open = 0;
  size_t remoteOpen = 0;  // of open, from other machines
  std::map<std::string, size_t> perAddress;
  std::map<std::string, Clock::time_point> lastLogged;
};

struct ConnectionSlot::Held {
  ~Held() {
    if (!state) return;
    // The lock is released at the end of this body, before the state member is destroyed, so the
    // mutex outlives it even when this is the last reference.
    std::lock_guard lock(state->mu);
    --state->open;
    if (remote) --state->remoteOpen;
    const auto it = state->perAddress.find(key);
    // Dropping an address at zero keeps the map as small as the set of connected addresses.
    if (it != state->perAddress.end() && --it->second == 0) state->perAddress.erase(it);
  }
  std::shared_ptr<ConnectionLimits::State> state;
  std::string key;
  bool remote = false;
};

ConnectionLimits::ConnectionLimits(ConnectionCaps caps) : state_(std::make_shared<State>(caps)) {}

ConnectionSlot ConnectionLimits::Admit(const boost::asio::ip::address& address) {
  State& s = *state_;
  std::string key = Key(address);
  const bool loopback = IsLoopbackAddress(address);
  std::unique_lock lock(s.mu);
  const size_t fromAddress = s.perAddress.contains(key) ? s.perAddress.at(key) : 0;
  // With the defaults, remote connections stop at 512 - 16 = 496, while loopback ones may go on to
  // 512.
  const bool full = s.open >= s.caps.total || (!loopback && s.remoteOpen >= s.caps.total - s.caps.loopbackReserve);
  const char* refused = fromAddress >= s.caps.perAddress ? "connections from this address"
                        : full                           ? "connections in all"
                                                         : nullptr;
  if (refused) {
    const bool log = s.LogDue(key, Clock::now());
    // Copied under the lock, because the log line is written after unlocking so as not to hold up
    // other threads.
    const size_t open = s.open;
    lock.unlock();
    if (log)
      QLOG_WARN("HTTP connection from ", key, " refused: too many ", refused, " (", fromAddress, " from it, ", open,
                " in all); further refusals of this address are not logged for ", s.caps.logEvery.count(), " s");
    return {};
  }
  ++s.open;
  if (!loopback) ++s.remoteOpen;
  ++s.perAddress[key];
  auto held = std::make_shared<ConnectionSlot::Held>();
  held->key = std::move(key);
  held->remote = !loopback;
  held->state = state_;
  return ConnectionSlot(std::move(held));
}

size_t ConnectionLimits::Open() const {
  std::lock_guard lock(state_->mu);
  return state_->open;
}

std::chrono::milliseconds AcceptBackoff::After(const boost::system::error_code& ec) {
  namespace errc = boost::system::errc;
  const bool outOfResources = ec == boost::asio::error::no_descriptors || ec == errc::too_many_files_open_in_system ||
                              ec == boost::asio::error::no_buffer_space || ec == boost::asio::error::no_memory;
  if (!outOfResources) return std::chrono::milliseconds(0);
  if (pause_.count() == 0) QLOG_ERROR("HTTP accept: ", ec.message(), ": accepting again after a pause");
  // A run of failures gives 100, 200, 400, 800 and then 1000 ms each time, until Accepted sets the
  // pause back to zero.
  pause_ = std::clamp(pause_ * 2, std::chrono::milliseconds(100), std::chrono::milliseconds(1000));
  return pause_;
}

}  // namespace qiv::web
