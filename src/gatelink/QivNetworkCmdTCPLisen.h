// One client gate connection accepted by a server-role gate: its reader
// (Handle) and its writer (WriteLoop), each on a thread of the server role.
// Sends may come from any thread and only queue the frame, so a client that
// stops reading never holds up the sender (the dispatcher); the writer sends
// the frames in order, each whole. A client whose queue overflows or whose
// write stalls past the limit is cut off: it reconnects and asks again (53).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/BoundedQueue.h"
#include "gatelink/Compacket.h"
#include "net/tcpmsg/TcpStream.h"

namespace qiv::gatelink {

class QivNetworkCmdTCPLisen {
 public:
  QivNetworkCmdTCPLisen(std::shared_ptr<tcpmsg::TcpStream> conn, std::string socketId,
                        std::function<void(Compacket)> onPacket, std::chrono::milliseconds writeTimeout,
                        size_t queueRoom);

  // Reads checked frames until the connection fails or is closed.
  void Handle();
  // Writes queued frames until the connection is closed.
  void WriteLoop();
  // Fills the check bytes and queues the frame for the writer.
  void SendToClient(Bytes dataMsg);
  void StartCheckInStart();
  void SendToClientPersonCheckIn(const std::string& AP_ID);
  void SendToClientPersonCheckOut(const std::string& AP_ID);
  // Ends the connection; the reader and the writer then end too.
  void Close();

  // The client's identity: the host part of the remote address.
  const std::string& Host() const { return TCPConn->RemoteHost(); }
  const std::string& RemoteAddress() const { return TCPConn->RemoteAddress(); }

  const std::string SocketID;
  const std::shared_ptr<tcpmsg::TcpStream> TCPConn;

 private:
  std::function<void(Compacket)> InvokeOnReviceData;
  // Closes the connection with an error line saying why.
  void CutOff(const std::string& why);

  std::chrono::milliseconds writeTimeout_;
  BoundedQueue<Bytes> outgoing_;
};

}  // namespace qiv::gatelink
