// ScreenRequests: which screen requests (tacitScreen) may run. Each one runs
// the default screen under the state lock and pushes the result to the big
// screen, so a host that floods them would slow the check-ins and bury the
// big screen's own messages. A remote address gets a few a second; all remote
// addresses together a few more; this machine's own page is never held back
// by them. At most `waiting` requests wait for the request pool at once.
//
// Thread-safe.
#pragma once

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <cstddef>

#include "web/FloodBudget.h"

namespace qiv::web {

struct ScreenRequestLimits {
  FloodRate perAddress{5, 10};
  FloodRate allRemote{20, 40};
  size_t waiting = 32;
};

class ScreenRequests {
 public:
  explicit ScreenRequests(ScreenRequestLimits limits);

  // Whether a request from address may run now; an admitted request holds a
  // place among the waiting until its Running ends.
  bool Admit(const boost::asio::ip::address& address);

  // Held while an admitted request runs.
  class Running {
   public:
    explicit Running(ScreenRequests& owner) : owner_(owner) {}
    ~Running() { --owner_.waiting_; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    ScreenRequests& owner_;
  };

 private:
  const ScreenRequestLimits limits_;
  BudgetsByAddress perAddress_;
  BudgetsByAddress allRemote_;  // one entry
  std::atomic<size_t> waiting_{0};
};

}  // namespace qiv::web
