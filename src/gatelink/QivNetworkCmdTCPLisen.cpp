/*
 * Serves one client gate with a loop that reads packets and another that drains a bounded queue of
 * outgoing frames. Handle passes each packet on with a hold on its host's relay budget. The send
 * methods build frames, fill in their check bytes and queue them, so callers do not write to the
 * socket themselves. A full queue or a failed write ends the whole connection.
 */
#include "gatelink/QivNetworkCmdTCPLisen.h"

#include "common/Guard.h"
#include "common/Log.h"
#include "gatelink/FrameLink.h"

namespace qiv::gatelink {

QivNetworkCmdTCPLisen::QivNetworkCmdTCPLisen(std::shared_ptr<tcpmsg::TcpStream> conn, std::string socketId,
                                             std::function<void(Compacket, RelayHold)> onPacket,
                                             RelayBudget& budget, std::chrono::milliseconds writeTimeout,
                                             size_t queueRoom)
    : SocketID(std::move(socketId)),
      TCPConn(std::move(conn)),
      InvokeOnReviceData(std::move(onPacket)),
      budget_(budget),
      writeTimeout_(writeTimeout),
      outgoing_(queueRoom) {}

void QivNetworkCmdTCPLisen::Handle() {
  Guard("Handle", [&] {
    RunFrameReader(*TCPConn, {.checkFrames = true, .readErrorText = "Read from tcp server failed,err:"},
                   [this](Compacket packet) {
                     // Waiting here stalls the reader, so a host without budget room is not read
                     // further; closing ends the wait.
                     budget_.WaitForRoom(Host(), [this] { return Closed(); });
                     InvokeOnReviceData(std::move(packet), budget_.Take(Host()));
                   });
  });
}

void QivNetworkCmdTCPLisen::WriteLoop() {
  Guard("WriteLoop", [&] {
    // The hold stays in `out` until the write returns, so it spans both queueing and writing.
    while (std::optional<Outgoing> out = outgoing_.Take()) {
      std::string error;
      if (!TCPConn->WriteWithin(out->frame, writeTimeout_, &error)) {
        CutOff("write failed (" + error + ")");
        return;
      }
    }
  });
}

void QivNetworkCmdTCPLisen::SendToClient(Bytes dataMsg, RelayHold hold) {
  Guard("SendToClient", [&] {
    if (!CheckSendable(dataMsg)) return;
    // A put refused because the queue is already closed drops the frame quietly; only a full queue
    // cuts the gate off.
    if (!outgoing_.TryPut({FullCheckSum(std::move(dataMsg)), std::move(hold)}) && !outgoing_.Closed())
      CutOff("too many frames waiting for it");
  });
}

void QivNetworkCmdTCPLisen::CutOff(const std::string& why) {
  QLOG_ERROR("client gate ", RemoteAddress(), " cut off: ", why);
  Close();
}

void QivNetworkCmdTCPLisen::StartCheckInStart(RelayHold hold) {
  SendToClient(MakeFrame(kCmdCheckInStart, 0, ByteView()), std::move(hold));
}

void QivNetworkCmdTCPLisen::SendToClientPersonCheckIn(const std::string& AP_ID, RelayHold hold) {
  SendToClient(MakeFrame(kCmdRelayedChecks, 0, AP_ID), std::move(hold));
}

void QivNetworkCmdTCPLisen::SendToClientPersonCheckOut(const std::string& AP_ID, RelayHold hold) {
  SendToClient(MakeFrame(kCmdRelayedChecks, 1, AP_ID), std::move(hold));
}

void QivNetworkCmdTCPLisen::Close() {
  outgoing_.Close();
  TCPConn->Shutdown();
}

}  // namespace qiv::gatelink
