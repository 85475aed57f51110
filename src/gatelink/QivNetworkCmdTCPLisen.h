// One client gate connection accepted by a server-role gate: its reader
// (Handle) and its writer (WriteLoop), each on a thread of the server role.
// Sends may come from any thread and only queue the frame, so a client that
// stops reading never holds up the sender (the dispatcher); the writer sends
// the frames in order, each whole. A client whose queue overflows or whose
// write stalls past the limit is cut off: it reconnects and asks again (53).
// A frame may carry a hold on its source's relay budget, given back once the
// frame has been written (or dropped with the connection).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/BoundedQueue.h"
#include "gatelink/Compacket.h"
#include "gatelink/RelayBudget.h"
#include "net/tcpmsg/TcpStream.h"

namespace qiv::gatelink {

class QivNetworkCmdTCPLisen {
 public:
  // Each frame read is handed on with a hold on the client host's share of
  // `budget`; while the host has used its share up, the connection is not read.
  QivNetworkCmdTCPLisen(std::shared_ptr<tcpmsg::TcpStream> conn, std::string socketId,
                        std::function<void(Compacket, RelayHold)> onPacket, RelayBudget& budget,
                        std::chrono::milliseconds writeTimeout, size_t queueRoom);

  // Reads checked frames until the connection fails or is closed.
  void Handle();
  // Writes queued frames until the connection is closed.
  void WriteLoop();
  // Fills the check bytes and queues the frame for the writer.
  void SendToClient(Bytes dataMsg, RelayHold hold = {});
  void StartCheckInStart(RelayHold hold = {});
  void SendToClientPersonCheckIn(const std::string& AP_ID, RelayHold hold = {});
  void SendToClientPersonCheckOut(const std::string& AP_ID, RelayHold hold = {});
  // Ends the connection; the reader and the writer then end too.
  void Close();
  bool Closed() const { return outgoing_.Closed(); }

  // The client's identity: the host part of the remote address.
  const std::string& Host() const { return TCPConn->RemoteHost(); }
  const std::string& RemoteAddress() const { return TCPConn->RemoteAddress(); }

  const std::string SocketID;
  const std::shared_ptr<tcpmsg::TcpStream> TCPConn;

 private:
  std::function<void(Compacket, RelayHold)> InvokeOnReviceData;
  RelayBudget& budget_;
  // Closes the connection with an error line saying why.
  void CutOff(const std::string& why);

  struct Outgoing {
    Bytes frame;
    RelayHold hold;
  };
  std::chrono::milliseconds writeTimeout_;
  BoundedQueue<Outgoing> outgoing_;
};

}  // namespace qiv::gatelink
