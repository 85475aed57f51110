// ConnectionLimits: how many connections the HTTP service holds, in all and
// per remote address, so that nobody on the LAN can use up the station's
// descriptors (the door, the conference-server link and the log need them
// too). A connection over the limit is closed at once; each refused address
// is logged at most once a period. Part of the total is kept for this
// machine's own browser, so that a crowd of remote connections cannot lock
// the big screen out.
//
// Thread-safe: the service's I/O threads admit connections, and a slot is
// given back from whichever thread drops the connection (it may outlive the
// limits object).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

namespace qiv::web {

struct ConnectionCaps {
  size_t total = 512;           // never more than half the process's descriptor limit (see FitToDescriptors)
  size_t perAddress = 32;       // a browser opens six; a gate's own page a few more
  size_t loopbackReserve = 16;  // of the total, only for connections from this machine
  std::chrono::seconds logEvery{60};
};

// Loopback also when written as an IPv4-mapped IPv6 address.
bool IsLoopbackAddress(const boost::asio::ip::address& address);

// The caps lowered so that the connections take at most half the descriptors
// the process may open; the rest stays for everything else the station opens.
ConnectionCaps FitToDescriptors(ConnectionCaps caps);

// One admitted connection; gives its place back when destroyed.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  ConnectionSlot(ConnectionSlot&&) noexcept = default;
  ConnectionSlot& operator=(ConnectionSlot&&) noexcept = default;
  explicit operator bool() const { return static_cast<bool>(held_); }

 private:
  friend class ConnectionLimits;
  struct Held;
  explicit ConnectionSlot(std::shared_ptr<Held> held) : held_(std::move(held)) {}
  std::shared_ptr<Held> held_;
};

class ConnectionLimits {
 public:
  explicit ConnectionLimits(ConnectionCaps caps);

  // A slot for a new connection from address, or an empty one (the caller
  // closes the connection) when the total or that address is at its cap.
  ConnectionSlot Admit(const boost::asio::ip::address& address);
  size_t Open() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Pauses between accepts while the process is out of descriptors or memory,
// so that the accept loop does not spin on a connection it cannot take.
class AcceptBackoff {
 public:
  // The pause before the next accept after ec; zero when the error concerned
  // only the one connection. Logs the first failure of a run at error level.
  std::chrono::milliseconds After(const boost::system::error_code& ec);
  void Accepted() { pause_ = {}; }

 private:
  std::chrono::milliseconds pause_{0};
};

}  // namespace qiv::web
