// QivNetworkComController (the station's QIVNetConnect): the gate link of one
// station, in client and server role.
//
// Client role: the message connection to the conference server (typed records
// carrying frames, re-opened without end after every loss), the direct
// connections to the server and backup server gates, and the UDP listener for
// congress announcements. Server role: the listener for client gates, the
// relays to them and the repeated UDP announcement of the agenda id.
//
// Threads (all owned here and ended by Stop()): the event thread, the only
// caller of the event handler, fed by every reader through one queue of 600
// packets; the UDP listener; the message connection's connect loop (plus the
// connection's own three threads); one reader per direct connection and per
// accepted client; the accept loop; the announcement loop. The send
// operations run on their callers' threads (the dispatcher, the session).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/QIVDevice.h"
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "gatelink/Compacket.h"
#include "gatelink/FrameLink.h"
#include "gatelink/GateLinkSender.h"
#include "common/BoundedQueue.h"
#include "gatelink/QivNetworkCmdTCPLisen.h"
#include "net/tcpmsg/ClientConn.h"

namespace qiv::gatelink {

struct GateLinkPorts {
  uint16_t ServerPort = 9667;   // direct connections to the server and backup server gates
  uint16_t ListenPort = 9667;   // server role: where client gates connect
  uint16_t MessagePort = 9667;  // the conference server's message connection
  uint16_t ClientPort = 9668;   // UDP listener for announcements
  uint16_t AnnounceSourcePort = 9000;
  uint16_t AnnouncePort = 9668;
  std::string AnnounceAddress = "255.255.255.255";
};

struct GateLinkTimings {
  std::chrono::milliseconds reconnectInterval{5000};  // between message connection attempts
  std::chrono::milliseconds announceInterval{5000};
  std::chrono::milliseconds directConnectWait{3000};  // pause after a direct connection is made
  std::chrono::milliseconds tryConnectWait{150};
  std::chrono::milliseconds connectTimeout{5000};  // bound on one connection attempt
  std::chrono::milliseconds peerWriteTimeout{3000};  // a gate that takes no bytes this long is cut off
};

class QivNetworkComController final : public GateLinkSender {
 public:
  static constexpr size_t kComPacketsRoom = 600;

  // Settings are read from workDir's Config.ini; localIp is the station's own
  // IPv4 address (the announcement is sent from it).
  QivNetworkComController(std::filesystem::path workDir, std::string localIp, GateLinkPorts ports = {},
                          GateLinkTimings timings = {});
  ~QivNetworkComController() override;
  QivNetworkComController(const QivNetworkComController&) = delete;
  QivNetworkComController& operator=(const QivNetworkComController&) = delete;

  // Start-up in both roles: event thread, UDP listener, message connection.
  void InitQivNetControl();
  // The dispatcher; packets that arrive while none is set are dropped.
  void SetInvokeDeviceEventHandler(device::DeviceEventHandler handler);
  // Ends every thread and connection; idempotent. Pending frames are kept.
  void Stop();

  // --- client role -------------------------------------------------------
  // Direct connections: 0 = server, 1 = backup server, 2 = both; false on failure.
  bool StartTCP(int64_t Contype);
  bool SocketConnected();
  bool SocketBackUpConnected();
  bool Sender_ReConnectSocket(int64_t ind);
  bool TryConnect(int64_t SocketIndex);

  void SendToServerPersonCheckIn(const std::string& AP_ID) override;
  void SendToServerPersonCheckOut(const std::string& AP_ID) override;
  void SendToServerGetCongressStatus();
  void CkeckInSendRegister(const std::string& PerID);
  void CkeckInSendUnRegister(const std::string& PerID);
  void CkeckInSendGetCongressStatus();
  // Sends a frame (check bytes filled here) over the message connection, or
  // keeps it pending until the connection takes it; a copy goes to the backup
  // server gate when that is enabled.
  void SendToServer(Bytes dataMsg);
  // The payload of a received record: one or more frames (unchecked).
  void AsClicent_DatagramReceived(const std::string& endPoint, int64_t SoNetID, ByteView datagram);

  // Empties the pending queue (the end of a session).
  void ClearUnSendToServerData();
  size_t UnSendCount() const;
  bool IsConnect() const { return isConnect_.load(); }  // the message connection is up

  // --- server role -------------------------------------------------------
  // Listens for client gates and accepts them on a thread of its own; false
  // (with "listen err: " printed) when the port cannot be listened on.
  bool StartTCPListen();
  bool TCPListernerClose();
  // Announces the agenda id every interval on a thread of its own, until StopAgenda.
  void SendCongressIDByUDP(const std::string& Ag_ID);
  void StopAgenda();
  void ServerSendToApointClientCheckInStart(const std::string& ClientIP) override;
  void SendToClientPersonCheckIn(const std::string& AP_ID, const std::string& ClientIP) override;
  void SendToWithOutClientPersonCheckIn(const std::string& AP_ID, const std::string& ClientIP) override;
  void SendToWithOutClientPersonCheckOut(const std::string& AP_ID, const std::string& ClientIP) override;
  size_t ClientCount() const;

  const std::string& ServerIP() const { return serverIP_; }
  const std::string& BackUpServerIP() const { return backUpServerIP_; }
  const std::string& LocalIP() const { return localIP_; }

 private:
  using StreamPtr = std::shared_ptr<tcpmsg::TcpStream>;
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void TimerCallbackHandler();
  void Reader_OnDataReciveEventHandler(Compacket packet);
  bool OpenUdpListener();
  void UPDStart();
  void ConnectToServer();
  void RunMessageConnection(std::unique_ptr<tcpmsg::TcpStream> stream);
  bool OnConnect(tcpmsg::ClientConn& conn);
  void OnMessage(const std::shared_ptr<tcpmsg::Message>& message, tcpmsg::ClientConn& conn);
  void OnClose(tcpmsg::ClientConn& conn);
  void FlushPendingLocked(tcpmsg::ClientConn& conn);
  void FlushPending();
  StreamPtr ConnectDirect(const std::string& host, StreamPtr& slot);
  void StartReader(const StreamPtr& stream, FrameReaderOptions options);
  void WriteToBackUp(const Bytes& frame);
  void AcceptLoop(std::shared_ptr<boost::asio::ip::tcp::acceptor> listener);
  void AnnounceLoop(const std::string& Ag_ID);
  template <class Pred>
  void Relay(Pred sendTo, const std::function<void(QivNetworkCmdTCPLisen&)>& send);
  void SpawnWorker(std::function<void()> body);
  bool SleepFor(std::chrono::milliseconds d);  // false when stopping
  void JoinAnnouncement();

  const std::filesystem::path workDir_;
  const std::string localIP_;
  const GateLinkPorts ports_;
  const GateLinkTimings timings_;
  boost::asio::io_context ioCtx_;  // owns the listener and UDP sockets; only blocking calls are used
  std::string serverIP_;        // copies taken at start-up
  std::string backUpServerIP_;

  BoundedQueue<Compacket> ComPackets{kComPacketsRoom};
  std::mutex handlerMu_;
  device::DeviceEventHandler InvokeDeviceEventHandler;

  // Flags written by one thread and read by others.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> initialised_{false};
  std::atomic<bool> HandlerBack{false};
  std::atomic<bool> RecThreadIsWorking{false};
  std::atomic<bool> IsOpened{false};
  std::atomic<bool> isConnect_{false};           // message connection up
  std::atomic<bool> SenderIsConnect{false};      // the link has been started
  std::atomic<bool> IsBackUpConnect{false};
  std::atomic<bool> IsSendToServer{false};
  std::atomic<bool> IsSendToBackUpServer{false};
  std::atomic<bool> TCPKeeping{false};
  std::atomic<bool> IsStartAgenda{false};

  std::mutex stopMu_;  // with stopCv_: interruptible pauses and the connect loop's wait
  std::condition_variable stopCv_;
  bool connectionLost_ = false;

  // Message connection and the pending frames, both under SendLock.
  mutable std::mutex SendLock;
  std::shared_ptr<tcpmsg::ClientConn> AsClicent;
  std::deque<Bytes> UnSendToServerData;
  std::shared_ptr<tcpmsg::MessageRegistry> registry_;
  std::shared_ptr<tcplog::Logger> netLog_;  // the framework's logger; never started by the station

  // Direct connections.
  std::mutex linkMu_;
  StreamPtr NetSocket;
  StreamPtr BackUpNetSocket;

  // Server role.
  std::mutex listenMu_;  // serialises start and close of the listener
  mutable std::mutex clientsMu_;
  std::vector<std::shared_ptr<QivNetworkCmdTCPLisen>> ClietsTCP;
  std::shared_ptr<boost::asio::ip::tcp::acceptor> TCPListerner;
  std::thread acceptThread_;
  std::mutex announceMu_;
  std::condition_variable announceCv_;
  std::thread announceThread_;
  std::shared_ptr<boost::asio::ip::udp::socket> udpSocket_;

  std::thread eventThread_, udpThread_, connectThread_;
  std::mutex workersMu_;
  std::list<Worker> workers_;
};

}  // namespace qiv::gatelink
