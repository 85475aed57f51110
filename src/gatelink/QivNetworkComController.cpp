#include "gatelink/QivNetworkComController.h"

#include <sys/socket.h>

#include <cstdio>

#include "common/Config.h"
#include "common/Guard.h"
#include "common/ObjectId.h"
#include "common/Out.h"
#include "gatelink/FrameScan.h"
#include "gatelink/GateMessage.h"

namespace qiv::gatelink {

namespace asio = boost::asio;
using tcpmsg::ClientConn;
using tcpmsg::TcpStream;

namespace {

constexpr size_t kDatagramSize = 4096;
constexpr auto kReaderStartDelay = std::chrono::milliseconds(10);

// Wakes a thread blocked on the socket (receive, accept) from another thread.
template <class Socket>
void ShutdownNative(Socket& socket) {
  ::shutdown(socket.native_handle(), SHUT_RDWR);
}

// "2024/3/5 09:07:02": month and day without leading zeros.
std::string SlashDateTime(const Time& t) {
  const CivilTime c = t.Civil();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d/%d/%d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

device::SeatChangeEventArg CopySeatChangeEventArg(const Compacket& packet) {
  device::SeatChangeEventArg e;
  e.CMD = packet.Cmd;
  e.Value_ExtraInt = packet.Const;
  e.IPAddress = packet.IPAddress;
  e.Data = packet.Data;
  e.Value_ExtraStr.assign(packet.Data.begin(), packet.Data.end());
  return e;
}

}  // namespace

QivNetworkComController::QivNetworkComController(std::filesystem::path workDir, std::string localIp,
                                                 GateLinkPorts ports, GateLinkTimings timings)
    : workDir_(std::move(workDir)),
      localIP_(std::move(localIp)),
      ports_(std::move(ports)),
      timings_(timings),
      registry_(std::make_shared<tcpmsg::MessageRegistry>()),
      netLog_(std::make_shared<tcplog::Logger>()) {}

QivNetworkComController::~QivNetworkComController() { Stop(); }

// ---------------------------------------------------------------------------
// Start-up, event thread, stop

void QivNetworkComController::InitQivNetControl() {
  Guard("InitQivNetControl", [&] {
    if (initialised_.exchange(true)) return;
    const QIVConfig cfg = LoadConfig(workDir_);
    serverIP_ = cfg.SeverData.ServerIP;
    backUpServerIP_ = cfg.SeverData.BackUpServerIP;

    SenderIsConnect = false;
    registry_->Register(kGateRecordType, DeserializeMessage);
    connectThread_ = std::thread([this] { ConnectToServer(); });

    IsOpened = true;
    HandlerBack = true;
    eventThread_ = std::thread([this] { TimerCallbackHandler(); });
    if (OpenUdpListener()) udpThread_ = std::thread([this] { UPDStart(); });
    SenderIsConnect = true;
  });
}

void QivNetworkComController::SetInvokeDeviceEventHandler(device::DeviceEventHandler handler) {
  std::lock_guard lock(handlerMu_);
  InvokeDeviceEventHandler = std::move(handler);
}

void QivNetworkComController::Reader_OnDataReciveEventHandler(Compacket packet) { ComPackets.Put(std::move(packet)); }

void QivNetworkComController::TimerCallbackHandler() {
  while (HandlerBack) {
    OutLine("循环执行中");
    std::optional<Compacket> packet = ComPackets.Take();
    if (!packet) return;
    Guard("TimerCallbackHandler", [&] {
      const std::vector<device::SeatChangeEventArg> Event_SeatInfos{CopySeatChangeEventArg(*packet)};
      const bool fromServer = packet->IPAddress == serverIP_ || packet->IPAddress == backUpServerIP_;
      device::DeviceEventHandler handler;
      {
        std::lock_guard lock(handlerMu_);
        handler = InvokeDeviceEventHandler;
      }
      if (!handler) return;
      if (fromServer)
        handler(device::kSourceServerGate, device::kTypeServerPacket, Event_SeatInfos);
      else
        handler(device::kSourceClientGate, device::kTypeClientPacket, Event_SeatInfos);
    });
  }
}

bool QivNetworkComController::SleepFor(std::chrono::milliseconds d) {
  std::unique_lock lock(stopMu_);
  return !stopCv_.wait_for(lock, d, [&] { return stopping_.load(); });
}

void QivNetworkComController::SpawnWorker(std::function<void()> body) {
  std::lock_guard lock(workersMu_);
  // Readers of replaced or closed connections end by themselves; collect them here.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  if (stopping_) return;
  Worker& w = workers_.emplace_back();
  w.thread = std::thread([&w, body = std::move(body)] {
    body();
    w.done = true;
  });
}

void QivNetworkComController::Stop() {
  {
    std::lock_guard lock(stopMu_);
    if (stopping_) return;
    stopping_ = true;
    stopCv_.notify_all();
  }
  HandlerBack = false;
  RecThreadIsWorking = false;
  ComPackets.Close();
  StopAgenda();
  {
    std::lock_guard lock(linkMu_);
    for (const StreamPtr& s : {NetSocket, BackUpNetSocket})
      if (s) s->Shutdown();
  }
  if (udpSocket_) ShutdownNative(*udpSocket_);
  std::shared_ptr<ClientConn> conn;
  {
    std::lock_guard lock(SendLock);
    conn = AsClicent;
  }
  if (conn) conn->Close();

  for (std::thread* t : {&eventThread_, &udpThread_, &connectThread_})
    if (t->joinable()) t->join();
  if (udpSocket_) {
    boost::system::error_code ignored;
    udpSocket_->close(ignored);
  }
  std::lock_guard lock(workersMu_);
  for (Worker& w : workers_) w.thread.join();
  workers_.clear();
}

// ---------------------------------------------------------------------------
// Message connection

void QivNetworkComController::ConnectToServer() {
  while (!stopping_) {
    const std::string host = LoadConfig(workDir_).SeverData.ServerIP;
    std::string error;
    auto stream = TcpStream::Dial(host, ports_.MessagePort, timings_.connectTimeout, &error);
    if (!stream) {
      TCPLOGF(netLog_, tcplog::Level::Info, "连接失败，{} 后重试... 错误: {}\n",
              std::chrono::duration<double>(timings_.reconnectInterval).count(), error);
      SleepFor(timings_.reconnectInterval);
      continue;
    }
    RunMessageConnection(std::move(stream));
  }
}

void QivNetworkComController::RunMessageConnection(std::unique_ptr<TcpStream> stream) {
  auto conn = ClientConn::NewClientConn(
      0, std::move(stream),
      {tcpmsg::OnConnectOption([this](ClientConn& c) { return OnConnect(c); }),
       tcpmsg::OnMessageOption([this](std::shared_ptr<tcpmsg::Message> m, ClientConn& c) { OnMessage(m, c); }),
       tcpmsg::OnCloseOption([this](ClientConn& c) { OnClose(c); }),
       tcpmsg::OnErrorOption([this](ClientConn&) { isConnect_ = false; }), tcpmsg::RegistryOption(registry_),
       tcpmsg::LoggerOption(netLog_)});
  {
    std::lock_guard lock(stopMu_);
    connectionLost_ = false;
  }
  {
    std::lock_guard lock(SendLock);
    if (stopping_) return;
    AsClicent = conn;
  }
  conn->Start();
  // While the connection lives, hand it what is still pending now and then:
  // frames that did not fit its queue must not wait for the next loss.
  while (true) {
    std::unique_lock lock(stopMu_);
    if (stopCv_.wait_for(lock, timings_.reconnectInterval, [&] { return connectionLost_ || stopping_.load(); }))
      break;
    lock.unlock();
    FlushPending();
  }
  conn->Close();
  std::lock_guard lock(SendLock);
  if (AsClicent == conn) AsClicent.reset();
}

bool QivNetworkComController::OnConnect(ClientConn& conn) {
  TCPLOGF(netLog_, tcplog::Level::Info, "on connect");
  isConnect_ = true;
  std::lock_guard lock(SendLock);
  FlushPendingLocked(conn);
  return true;
}

void QivNetworkComController::OnMessage(const std::shared_ptr<tcpmsg::Message>& message, ClientConn& conn) {
  const auto* gateMessage = dynamic_cast<const Message*>(message.get());
  if (!gateMessage) return;
  const std::string& name = conn.Name();
  const std::string host = name.substr(0, name.find(':'));
  isConnect_ = true;
  Println(ByteList(gateMessage->Content), host);
  AsClicent_DatagramReceived(host, conn.NetID(), gateMessage->Content);
}

void QivNetworkComController::OnClose(ClientConn&) {
  TCPLOGF(netLog_, tcplog::Level::Info, "连接关闭，尝试重连...");
  isConnect_ = false;
  std::lock_guard lock(stopMu_);
  connectionLost_ = true;
  stopCv_.notify_all();
}

// Oldest first; stops at the first frame the connection refuses (queue full or
// closing), which stays pending with everything behind it.
void QivNetworkComController::FlushPendingLocked(ClientConn& conn) {
  while (!UnSendToServerData.empty()) {
    if (conn.Write(Message(UnSendToServerData.front()))) return;
    UnSendToServerData.pop_front();
  }
}

void QivNetworkComController::FlushPending() {
  std::lock_guard lock(SendLock);
  if (isConnect_ && AsClicent) FlushPendingLocked(*AsClicent);
}

void QivNetworkComController::AsClicent_DatagramReceived(const std::string& endPoint, int64_t,
                                                         ByteView datagram) {
  Guard("AsClicent_DatagramReceived", [&] {
    if (datagram.empty() || datagram[0] != kFrameFlag) return;
    auto frameLength = [&](size_t pos) {
      return size_t{datagram[pos + 3]} * 256 + datagram[pos + 4] + kFrameOverhead;
    };
    if (datagram.size() > 4 && datagram.size() > frameLength(0)) {
      for (size_t pos = 0; datagram.size() - pos > 4;) {
        const size_t length = frameLength(pos);
        if (datagram.size() - pos < length) break;
        Reader_OnDataReciveEventHandler(CreatCMDPack(endPoint, datagram.subspan(pos, length)));
        pos += length;
      }
      return;
    }
    Compacket packet = CreatCMDPack(endPoint, datagram);
    OutLine(packet.ToString());
    Reader_OnDataReciveEventHandler(std::move(packet));
  });
}

void QivNetworkComController::SendToServer(Bytes dataMsg) {
  Guard("SendToServer", [&] {
    if (!CheckSendable(dataMsg)) return;
    const Bytes frame = FullCheckSum(std::move(dataMsg));
    {
      // The frame joins the pending queue behind older frames, so frames reach
      // the server in the order they were made, whatever the connection did.
      std::lock_guard lock(SendLock);
      UnSendToServerData.push_back(frame);
      if (isConnect_ && AsClicent) FlushPendingLocked(*AsClicent);
      if (!UnSendToServerData.empty()) QLOG_ERROR("SendToServer发送卡号失败:", "{" + ByteList(frame) + "}");
    }
    if (IsSendToBackUpServer) WriteToBackUp(frame);
  });
}

void QivNetworkComController::ClearUnSendToServerData() {
  std::lock_guard lock(SendLock);
  UnSendToServerData.clear();
}

size_t QivNetworkComController::UnSendCount() const {
  std::lock_guard lock(SendLock);
  return UnSendToServerData.size();
}

void QivNetworkComController::CkeckInSendRegister(const std::string& PerID) {
  SendToServer(MakeFrame(kCmdPersonCheck, kConstCheckIn, GBKOrEmpty(PerID)));
}

void QivNetworkComController::CkeckInSendUnRegister(const std::string& PerID) {
  SendToServer(MakeFrame(kCmdPersonCheck, kConstCheckOut, GBKOrEmpty(PerID)));
}

void QivNetworkComController::CkeckInSendGetCongressStatus() {
  SendToServer(MakeFrame(kCmdCongressStatus, 0, ByteView()));
}

void QivNetworkComController::SendToServerPersonCheckIn(const std::string& AP_ID) { CkeckInSendRegister(AP_ID); }
void QivNetworkComController::SendToServerPersonCheckOut(const std::string& AP_ID) { CkeckInSendUnRegister(AP_ID); }
void QivNetworkComController::SendToServerGetCongressStatus() { CkeckInSendGetCongressStatus(); }

// ---------------------------------------------------------------------------
// Direct connections

void QivNetworkComController::WriteToBackUp(const Bytes& frame) {
  if (!IsBackUpConnect) {
    OutLine("备份服务器没有连接！");
    if (!TryConnect(1)) return;
  }
  StreamPtr backup;
  {
    std::lock_guard lock(linkMu_);
    backup = BackUpNetSocket;
  }
  if (backup) backup->WriteWithin(frame, timings_.peerWriteTimeout, nullptr);
}

bool QivNetworkComController::TryConnect(int64_t SocketIndex) {
  return GuardOr("TryConnect", false, [&] {
    if (!Sender_ReConnectSocket(SocketIndex)) return false;
    SenderIsConnect = true;
    SleepFor(timings_.tryConnectWait);
    return true;
  });
}

bool QivNetworkComController::Sender_ReConnectSocket(int64_t ind) {
  OutLine("连接中断，重新连接。。。");
  return ind != 0 ? SocketBackUpConnected() : SocketConnected();
}

bool QivNetworkComController::StartTCP(int64_t Contype) {
  return GuardOr("StartTCP", false, [&] {
    bool ok = false;
    switch (Contype) {
      case 0: ok = SocketConnected(); break;
      case 1: ok = SocketBackUpConnected(); break;
      case 2: ok = SocketConnected() && SocketBackUpConnected(); break;
      default: return false;
    }
    IsOpened = ok;
    return ok;
  });
}

// Replaces the connection in `slot`: the earlier one is closed (its reader
// then ends), a new one is made and, after the settling pause, stored.
QivNetworkComController::StreamPtr QivNetworkComController::ConnectDirect(const std::string& host, StreamPtr& slot) {
  StreamPtr previous;
  {
    std::lock_guard lock(linkMu_);
    previous = std::exchange(slot, nullptr);
  }
  if (previous) {
    OutLine("关闭原有tcp连接");
    previous->Shutdown();
  }
  std::string error;
  StreamPtr stream = TcpStream::Dial(host, ports_.ServerPort, timings_.connectTimeout, &error);
  if (!stream) {
    std::fputs(("Fatal error: " + error).c_str(), stderr);
    return nullptr;
  }
  if (!SleepFor(timings_.directConnectWait)) return nullptr;
  return stream;
}

void QivNetworkComController::StartReader(const StreamPtr& stream, FrameReaderOptions options) {
  SleepFor(kReaderStartDelay);
  SpawnWorker([this, stream, options = std::move(options)] {
    Guard("StartTCP", [&] {
      RunFrameReader(*stream, options, [this](Compacket p) { Reader_OnDataReciveEventHandler(std::move(p)); });
    });
  });
}

bool QivNetworkComController::SocketConnected() {
  return GuardOr("SocketConnected", false, [&] {
    StreamPtr stream = ConnectDirect(serverIP_, NetSocket);
    if (!stream) return false;
    IsOpened = true;
    SenderIsConnect = true;
    IsSendToServer = true;
    {
      std::lock_guard lock(linkMu_);
      NetSocket = stream;
    }
    // Frames from the server gate come unchecked on this link.
    StartReader(stream, {.checkFrames = false, .readErrorText = "TCP接受出现问题", .printReads = true});
    return true;
  });
}

bool QivNetworkComController::SocketBackUpConnected() {
  return GuardOr("SocketBackUpConnected", false, [&] {
    StreamPtr stream = ConnectDirect(backUpServerIP_, BackUpNetSocket);
    if (!stream) return false;
    static const uint8_t kHello[] = {'O', 'K'};
    if (!stream->WriteWithin(kHello, timings_.peerWriteTimeout, nullptr))
      Println(SlashDateTime(Time::Now()), "TCP发送错误");
    IsOpened = true;
    SenderIsConnect = true;
    IsBackUpConnect = true;
    IsSendToBackUpServer = true;
    {
      std::lock_guard lock(linkMu_);
      BackUpNetSocket = stream;
    }
    StartReader(stream, {.checkFrames = true, .readErrorText = "备份TCP接受出现问题"});
    return true;
  });
}

// ---------------------------------------------------------------------------
// UDP listener

bool QivNetworkComController::OpenUdpListener() {
  boost::system::error_code ec;
  auto socket = std::make_shared<asio::ip::udp::socket>(ioCtx_);
  socket->open(asio::ip::udp::v4(), ec);
  if (!ec) socket->bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), ports_.ClientPort), ec);
  if (ec) {
    Println("监听失败!", ec.message());
    return false;
  }
  udpSocket_ = std::move(socket);
  RecThreadIsWorking = true;
  OutLine("数据接收开启");
  return true;
}

void QivNetworkComController::UPDStart() {
  Bytes datagram(kDatagramSize);
  while (RecThreadIsWorking) {
    asio::ip::udp::endpoint sender;
    boost::system::error_code ec;
    const size_t n = udpSocket_->receive_from(asio::buffer(datagram), sender, 0, ec);
    if (!RecThreadIsWorking) break;
    if (ec) {
      Println("读取数据失败!", ec.message());
      continue;
    }
    Guard("UPDStart", [&] {
      const ByteView data(datagram.data(), n);
      const std::string from = sender.address().to_string();
      Println("接收到UDP数据：长度为：", n, "--远程IP:", from + ":" + std::to_string(sender.port()));
      OutLine(ByteList(data));
      for (ByteView frame : ScanDatagram(data))
        if (FrameCheckOk(frame)) Reader_OnDataReciveEventHandler(CreatCMDPack(from, frame));
    });
  }
  // Stop closes the socket once this thread has been joined.
}

// ---------------------------------------------------------------------------
// Server role

bool QivNetworkComController::StartTCPListen() {
  return GuardOr("StartTCPListen", false, [&] {
    std::lock_guard lock(listenMu_);
    if (stopping_) return false;
    boost::system::error_code ec;
    if (acceptThread_.joinable()) ec = asio::error::address_in_use;  // this gate listens already
    auto listener = std::make_shared<asio::ip::tcp::acceptor>(ioCtx_);
    if (!ec) listener->open(asio::ip::tcp::v4(), ec);
    if (!ec) listener->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) listener->bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), ports_.ListenPort), ec);
    if (!ec) listener->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      Println("listen err: ", ec.message());
      return false;
    }
    OutLine("bind:start listening...");
    {
      std::lock_guard clients(clientsMu_);
      TCPListerner = listener;
      TCPKeeping = true;
    }
    acceptThread_ = std::thread([this, listener] { AcceptLoop(listener); });
    return true;
  });
}

void QivNetworkComController::AcceptLoop(std::shared_ptr<asio::ip::tcp::acceptor> listener) {
  while (TCPKeeping) {
    asio::ip::tcp::socket socket(ioCtx_);
    boost::system::error_code ec;
    listener->accept(socket, ec);
    if (!TCPKeeping) break;
    if (ec) {
      Println("accept err: ", ec.message());
      SleepFor(std::chrono::milliseconds(100));  // e.g. out of descriptors: do not spin
      continue;
    }
    auto client = std::make_shared<QivNetworkCmdTCPLisen>(
        TcpStream::Adopt(std::move(socket)), Hex(GetGUID()),
        [this](Compacket p) { Reader_OnDataReciveEventHandler(std::move(p)); }, timings_.peerWriteTimeout);
    {
      std::lock_guard lock(clientsMu_);
      if (!TCPKeeping) {  // the listener was closed while this one was accepted
        client->Close();
        break;
      }
      ClietsTCP.push_back(client);
    }
    Println("客户端链接", client->RemoteAddress());
    SpawnWorker([client] { client->Handle(); });
  }
  // TCPListernerClose closes the listener once this thread has been joined.
}

bool QivNetworkComController::TCPListernerClose() {
  std::lock_guard lock(listenMu_);
  std::shared_ptr<asio::ip::tcp::acceptor> listener;
  {
    std::lock_guard clients(clientsMu_);
    TCPKeeping = false;
    listener = std::move(TCPListerner);
    if (listener) {
      for (const auto& client : ClietsTCP) client->Close();
      ClietsTCP.clear();
      ShutdownNative(*listener);
    }
  }
  // The accept loop ends at once; after it the port is free for the next meeting.
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listener) {
    boost::system::error_code ignored;
    listener->close(ignored);
  }
  return true;
}

void QivNetworkComController::SendCongressIDByUDP(const std::string& Ag_ID) {
  JoinAnnouncement();
  if (stopping_) return;
  IsStartAgenda = true;
  announceThread_ = std::thread([this, Ag_ID] { AnnounceLoop(Ag_ID); });
}

void QivNetworkComController::AnnounceLoop(const std::string& Ag_ID) {
  Guard("SendCongressIDByUDP", [&] {
    boost::system::error_code ec;
    asio::ip::udp::socket socket(ioCtx_);
    socket.open(asio::ip::udp::v4(), ec);
    if (!ec) socket.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) socket.set_option(asio::socket_base::broadcast(true), ec);
    asio::ip::udp::endpoint target;
    if (!ec) socket.bind(asio::ip::udp::endpoint(asio::ip::make_address_v4(localIP_, ec), ports_.AnnounceSourcePort), ec);
    if (!ec) target = asio::ip::udp::endpoint(asio::ip::make_address_v4(ports_.AnnounceAddress, ec), ports_.AnnouncePort);
    if (ec) {
      std::fputs((ec.message() + "\n").c_str(), stderr);
      return;
    }
    const Bytes frame = FullCheckSum(MakeFrame(kCmdCongress, 0, GBKOrEmpty(Ag_ID)));
    std::unique_lock lock(announceMu_);
    while (IsStartAgenda && !stopping_) {
      lock.unlock();
      socket.send_to(asio::buffer(frame), target, 0, ec);
      if (ec) Println(ec.message());
      lock.lock();
      announceCv_.wait_for(lock, timings_.announceInterval, [&] { return !IsStartAgenda || stopping_; });
    }
  });
}

void QivNetworkComController::JoinAnnouncement() {
  {
    std::lock_guard lock(announceMu_);
    IsStartAgenda = false;
    announceCv_.notify_all();
  }
  if (announceThread_.joinable()) announceThread_.join();
}

void QivNetworkComController::StopAgenda() {
  Guard("StopAgenda", [&] {
    JoinAnnouncement();
    TCPListernerClose();
  });
}

template <class Pred>
void QivNetworkComController::Relay(Pred sendTo, const std::function<void(QivNetworkCmdTCPLisen&)>& send) {
  std::vector<std::shared_ptr<QivNetworkCmdTCPLisen>> clients;
  {
    std::lock_guard lock(clientsMu_);
    clients = ClietsTCP;
  }
  // Written outside the lock: a slow client must not hold up the accept loop.
  for (const auto& client : clients)
    if (sendTo(client->Host())) send(*client);
}

void QivNetworkComController::ServerSendToApointClientCheckInStart(const std::string& ClientIP) {
  Guard("ServerSendToApointClientCheckInStart", [&] {
    Relay([&](const std::string& host) { return host == ClientIP; },
          [](QivNetworkCmdTCPLisen& c) { c.StartCheckInStart(); });
  });
}

void QivNetworkComController::SendToClientPersonCheckIn(const std::string& AP_ID, const std::string& ClientIP) {
  Guard("SendToClientPersonCheckIn", [&] {
    Relay([&](const std::string& host) { return host == ClientIP; },
          [&](QivNetworkCmdTCPLisen& c) { c.SendToClientPersonCheckIn(AP_ID); });
  });
}

void QivNetworkComController::SendToWithOutClientPersonCheckIn(const std::string& AP_ID,
                                                               const std::string& ClientIP) {
  Guard("SendToWithOutClientPersonCheckIn", [&] {
    Relay([&](const std::string& host) { return host != ClientIP; },
          [&](QivNetworkCmdTCPLisen& c) { c.SendToClientPersonCheckIn(AP_ID); });
  });
}

void QivNetworkComController::SendToWithOutClientPersonCheckOut(const std::string& AP_ID,
                                                                const std::string& ClientIP) {
  Guard("SendToWithOutClientPersonCheckOut", [&] {
    Relay([&](const std::string& host) { return host != ClientIP; },
          [&](QivNetworkCmdTCPLisen& c) { c.SendToClientPersonCheckOut(AP_ID); });
  });
}

size_t QivNetworkComController::ClientCount() const {
  std::lock_guard lock(clientsMu_);
  return ClietsTCP.size();
}

}  // namespace qiv::gatelink
