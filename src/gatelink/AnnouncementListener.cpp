/*
 * One thread blocks in receive_from, drops datagrams whose sender accepts_ refuses, cuts the
 * others into frames and passes those with right check bytes to onPacket_, which therefore runs on
 * that thread. Start stores the bound socket before it launches the thread, and Stop joins the
 * thread before it frees the socket, so the receive loop can use socket_ without a lock.
 */
#include "gatelink/AnnouncementListener.h"

#include <sys/socket.h>

#include "common/Guard.h"
#include "common/Log.h"
#include "common/Out.h"
#include "gatelink/FrameLink.h"
#include "gatelink/FrameScan.h"

namespace qiv::gatelink {

namespace asio = boost::asio;

namespace {
// A longer datagram is cut to this size by the receive; the largest frame the scan recognises,
// 2310 bytes, fits.
constexpr size_t kDatagramSize = 4096;
}

AnnouncementListener::AnnouncementListener(uint16_t port, std::function<bool(const std::string& host)> accepts,
                                           std::function<void(Compacket)> onPacket)
    : port_(port), accepts_(std::move(accepts)), onPacket_(std::move(onPacket)) {}

AnnouncementListener::~AnnouncementListener() { Stop(); }

bool AnnouncementListener::Start() {
  boost::system::error_code ec;
  auto socket = std::make_unique<asio::ip::udp::socket>(ioCtx_);
  socket->open(asio::ip::udp::v4(), ec);
  if (!ec) socket->bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), port_), ec);
  if (ec) {
    Println("监听失败!", ec.message());
    return false;
  }
  socket_ = std::move(socket);
  // Set before the thread exists, as the loop in UPDStart ends at once when it reads false.
  RecThreadIsWorking = true;
  OutLine("数据接收开启");
  thread_ = std::thread([this] { UPDStart(); });
  return true;
}

void AnnouncementListener::Stop() {
  // The flag must fall before the shutdown: the woken loop tests it to tell a stop from a failed
  // read.
  RecThreadIsWorking = false;
  if (!socket_) return;
  ::shutdown(socket_->native_handle(), SHUT_RDWR);  // wakes the blocked receive
  if (thread_.joinable()) thread_.join();
  socket_.reset();
}

void AnnouncementListener::UPDStart() {
  Bytes datagram(kDatagramSize);
  while (RecThreadIsWorking) {
    asio::ip::udp::endpoint sender;
    boost::system::error_code ec;
    const size_t n = socket_->receive_from(asio::buffer(datagram), sender, 0, ec);
    if (!RecThreadIsWorking) break;
    if (ec) {
      Println("读取数据失败!", ec.message());
      continue;
    }
    Guard("UPDStart", [&] {
      const ByteView data(datagram.data(), n);
      const std::string from = sender.address().to_string();
      if (!accepts_(from)) {
        if (const auto heldBack = dropReports_.Admit(from))
          QLOG_WARN("UDP datagram from ", from, " dropped: this gate takes gate link datagrams only from its server "
                    "gates (", *heldBack, " more dropped since the last report)");
        // Leaves the lambda, not the loop: the next datagram is still received.
        return;
      }
      Println("接收到UDP数据：长度为：", n, "--远程IP:", from + ":" + std::to_string(sender.port()));
      OutLine(ByteList(data));
      for (ByteView frame : ScanDatagram(data))
        if (FrameCheckOk(frame)) onPacket_(CreatCMDPack(from, frame));
    });
  }
}

}  // namespace qiv::gatelink
