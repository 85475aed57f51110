// The gate link sends that the dispatcher makes. QivNetworkComController
// implements them; tests record them.
#pragma once

#include <functional>
#include <string>

namespace qiv::gatelink {

class GateLinkSender {
 public:
  virtual ~GateLinkSender() = default;
  // Told once a report is on disk and handed to the links (or could not be:
  // then it was said); on a thread of the sender's, or before the send returns.
  using Reported = std::function<void()>;
  // Client role: report a local card check-in / check-out (command 49, Const 2 / 3).
  // Without `reported` the send returns once the report is on disk and handed
  // on; with it the send returns at once (the caller goes on with the next
  // read while the disk syncs) and `reported` follows.
  virtual void SendToServerPersonCheckIn(const std::string& apId, Reported reported = {}) = 0;
  virtual void SendToServerPersonCheckOut(const std::string& apId, Reported reported = {}) = 0;
  // Server role: relay a client's check-in / check-out to every other client (command 52).
  virtual void SendToWithOutClientPersonCheckIn(const std::string& apId, const std::string& clientIp) = 0;
  virtual void SendToWithOutClientPersonCheckOut(const std::string& apId, const std::string& clientIp) = 0;
  // Server role: check-in start to one client (command 48).
  virtual void ServerSendToApointClientCheckInStart(const std::string& clientIp) = 0;
  // Server role: "|"-joined checked-in ids to one client (command 52, Const 0).
  virtual void SendToClientPersonCheckIn(const std::string& ids, const std::string& clientIp) = 0;
};

}  // namespace qiv::gatelink
