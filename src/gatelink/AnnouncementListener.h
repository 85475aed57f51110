// AnnouncementListener: the UDP listener for the congress announcements of a
// server gate. Owns its socket and its thread; every frame of a datagram whose
// check bytes are right is handed on with the sender's address. Datagrams of
// senders it does not accept are dropped unread (anyone on the LAN can send
// one, with any content), and logged at most once a minute per sender.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/ReportLimiter.h"
#include "gatelink/Compacket.h"

namespace qiv::gatelink {

class AnnouncementListener {
 public:
  AnnouncementListener(uint16_t port, std::function<bool(const std::string& host)> accepts,
                       std::function<void(Compacket)> onPacket);
  ~AnnouncementListener();
  AnnouncementListener(const AnnouncementListener&) = delete;
  AnnouncementListener& operator=(const AnnouncementListener&) = delete;

  // Binds the port and starts listening; false (with "监听失败!" printed) when it cannot.
  bool Start();
  void Stop();

 private:
  void UPDStart();

  const uint16_t port_;
  const std::function<bool(const std::string& host)> accepts_;
  const std::function<void(Compacket)> onPacket_;
  ReportLimiter dropReports_;
  boost::asio::io_context ioCtx_;  // only blocking calls are used
  std::unique_ptr<boost::asio::ip::udp::socket> socket_;
  std::atomic<bool> RecThreadIsWorking{false};
  std::thread thread_;
};

}  // namespace qiv::gatelink
