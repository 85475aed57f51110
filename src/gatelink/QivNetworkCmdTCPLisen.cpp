#include "gatelink/QivNetworkCmdTCPLisen.h"

#include "common/Guard.h"
#include "gatelink/FrameLink.h"

namespace qiv::gatelink {

QivNetworkCmdTCPLisen::QivNetworkCmdTCPLisen(std::shared_ptr<tcpmsg::TcpStream> conn, std::string socketId,
                                             std::function<void(Compacket)> onPacket,
                                             std::chrono::milliseconds writeTimeout)
    : SocketID(std::move(socketId)),
      TCPConn(std::move(conn)),
      InvokeOnReviceData(std::move(onPacket)),
      writeTimeout_(writeTimeout) {}

void QivNetworkCmdTCPLisen::Handle() {
  Guard("Handle", [&] {
    RunFrameReader(*TCPConn, {.checkFrames = true, .readErrorText = "Read from tcp server failed,err:"},
                   InvokeOnReviceData);
  });
}

void QivNetworkCmdTCPLisen::SendToClient(Bytes dataMsg) {
  Guard("SendToClient", [&] {
    if (!CheckSendable(dataMsg)) return;
    const Bytes frame = FullCheckSum(std::move(dataMsg));
    TCPConn->WriteWithin(frame, writeTimeout_, nullptr);
  });
}

void QivNetworkCmdTCPLisen::StartCheckInStart() { SendToClient(MakeFrame(kCmdCheckInStart, 0, ByteView())); }

void QivNetworkCmdTCPLisen::SendToClientPersonCheckIn(const std::string& AP_ID) {
  SendToClient(MakeFrame(kCmdRelayedChecks, 0, AP_ID));
}

void QivNetworkCmdTCPLisen::SendToClientPersonCheckOut(const std::string& AP_ID) {
  SendToClient(MakeFrame(kCmdRelayedChecks, 1, AP_ID));
}

void QivNetworkCmdTCPLisen::Close() { TCPConn->Shutdown(); }

}  // namespace qiv::gatelink
