// One client gate connection accepted by a server-role gate: its reader
// (Handle, on a thread of the controller) and the frames sent to that client.
// Sends may come from any thread; each frame is written whole.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "gatelink/Compacket.h"
#include "net/tcpmsg/TcpStream.h"

namespace qiv::gatelink {

class QivNetworkCmdTCPLisen {
 public:
  QivNetworkCmdTCPLisen(std::shared_ptr<tcpmsg::TcpStream> conn, std::string socketId,
                        std::function<void(Compacket)> onPacket, std::chrono::milliseconds writeTimeout);

  // Reads checked frames until the connection fails or is closed.
  void Handle();
  // Fills the check bytes and writes the frame; a failed write is dropped.
  void SendToClient(Bytes dataMsg);
  void StartCheckInStart();
  void SendToClientPersonCheckIn(const std::string& AP_ID);
  void SendToClientPersonCheckOut(const std::string& AP_ID);
  // Ends the connection; the reader then ends too.
  void Close();

  // The client's identity: the host part of the remote address.
  const std::string& Host() const { return TCPConn->RemoteHost(); }
  const std::string& RemoteAddress() const { return TCPConn->RemoteAddress(); }

  const std::string SocketID;
  const std::shared_ptr<tcpmsg::TcpStream> TCPConn;

 private:
  std::function<void(Compacket)> InvokeOnReviceData;
  std::chrono::milliseconds writeTimeout_;
};

}  // namespace qiv::gatelink
