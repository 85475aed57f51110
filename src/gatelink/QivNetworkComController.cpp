#include "gatelink/QivNetworkComController.h"

#include "common/Config.h"
#include "common/Guard.h"
#include "common/Log.h"
#include "common/Out.h"
#include "common/Strings.h"
#include "gatelink/FrameLink.h"
#include "gatelink/FrameScan.h"

namespace qiv::gatelink {

namespace {

// Attendee ids (49) and agenda ids (113) come in GBK; the station works in UTF-8.
device::SeatChangeEventArg CopySeatChangeEventArg(const Compacket& packet) {
  device::SeatChangeEventArg e;
  e.CMD = packet.Cmd;
  e.Value_ExtraInt = packet.Const;
  e.IPAddress = packet.IPAddress;
  e.Data = packet.Data;
  // Other commands, 52 among them, are copied byte for byte: reading their text as GBK would
  // garble anything beyond ASCII. Data keeps the received bytes in both cases.
  if (packet.Cmd == kCmdPersonCheck || packet.Cmd == kCmdCongress)
    e.Value_ExtraStr = GBKToUTF8(packet.Data);
  else
    e.Value_ExtraStr.assign(packet.Data.begin(), packet.Data.end());
  return e;
}

}  // namespace

// Only wires the parts together; the links start in InitQivNetControl. The callbacks capture this,
// so the controller must stay at one address and outlive their threads. serverHost reads the
// configuration again at each call, while serverIP_ and backUpServerIP_ keep the values found at
// start-up.
QivNetworkComController::QivNetworkComController(std::filesystem::path workDir, std::string localIp,
                                                 GateLinkPorts ports, GateLinkTimings timings, GateLinkLimits limits)
    : workDir_(std::move(workDir)),
      localIP_(std::move(localIp)),
      ports_(std::move(ports)),
      timings_(timings),
      limits_(limits),
      journal_(workDir_ / journal::kFileName),
      message_({.serverHost = [this] { return LoadConfig(workDir_).SeverData.ServerIP; },
                .port = ports_.MessagePort,
                .timings = timings_,
                .onPayload = [this](const std::string& host,
                                    ByteView payload) { AsClicent_DatagramReceived(host, 0, payload); },
                .onDelivered = [this](uint64_t seq) { journal_.Delivered(seq); },
                .unsentRoom = limits_.unsentRoom,
                .unsentBytes = limits_.unsentBytes,
                .fromJournal = [this](uint64_t afterSeq, size_t n) {
                  std::vector<QueuedFrame> frames;
                  // Only the conference server's entries are asked for, since the backup gate has
                  // entries of its own. Each frame keeps its sequence number, so its delivery
                  // still finds the entry, and its original time of acceptance.
                  for (journal::JournalEntry& e :
                       journal_.PendingAfter(journal::JournalPeer::ConferenceServer, afterSeq, n))
                    frames.push_back({std::move(e.frame), e.seq, e.accepted});
                  return frames;
                },
                .onCheckInHandedOn =
                    [this](std::chrono::nanoseconds waited) {
                      // Read without a lock, which is why the observer has to be set before the
                      // message connection starts.
                      if (reportObserver_) reportObserver_(waited);
                    }}),
      serverRole_(localIP_, ports_, timings_, limits_,
                  [this](Compacket p, RelayHold hold) { Reader_OnDataReciveEventHandler(std::move(p), std::move(hold)); }) {}

// The threads use the members through this, so they must have ended before the members are
// destroyed.
QivNetworkComController::~QivNetworkComController() { Stop(); }

// ---------------------------------------------------------------------------
// Start-up, event thread, stop

void QivNetworkComController::InitQivNetControl() {
  Guard("InitQivNetControl", [&] {
    std::lock_guard lock(stateMu_);
    // Start-up happens once: a second call does nothing, and neither does a call after Stop(), so
    // a stopped controller cannot be started again.
    if (initialised_ || stopped_) return;
    initialised_ = true;
    const QIVConfig cfg = LoadConfig(workDir_);
    serverIP_ = cfg.SeverData.ServerIP;
    backUpServerIP_ = cfg.SeverData.BackUpServerIP;
    NetSocket = std::make_unique<DirectLink>(DirectOptions(serverIP_, false));
    BackUpNetSocket = std::make_unique<DirectLink>(DirectOptions(backUpServerIP_, true));
    // Comes before the links start, because their callbacks read the journal and remove entries
    // from it. It takes journalMu_ while stateMu_ is held, which fixes the lock order for the
    // whole class.
    OpenJournal();

    message_.Start();
    // The event thread compares addresses with serverIP_ and backUpServerIP_ without a lock, so
    // both must be set before it starts. Packets that come in earlier wait in ComPackets.
    eventThread_ = std::thread([this] { TimerCallbackHandler(); });
    // A client gate's events come from its server gates only: anything else
    // would be taken for another client gate's check-in.
    auto accepts = [this, server = cfg.Other.ISServer](const std::string& host) {
      return server || host == serverIP_ || host == backUpServerIP_;
    };
    announcements_ = std::make_unique<AnnouncementListener>(
        ports_.ClientPort, accepts, [this](Compacket p) { Reader_OnDataReciveEventHandler(std::move(p)); });
    announcements_->Start();
  });
}

// The server link passes frames unchecked and settles before use; the backup
// link checks frames and greets its peer with "OK" at once.
DirectLinkOptions QivNetworkComController::DirectOptions(const std::string& host, bool backUp) {
  return DirectLinkOptions{
      .host = host,
      .port = ports_.ServerPort,
      .reader = backUp ? FrameReaderOptions{.checkFrames = true, .readErrorText = "备份TCP接受出现问题"}
                       : FrameReaderOptions{.checkFrames = false, .readErrorText = "TCP接受出现问题", .printReads = true},
      .hello = backUp,
      .settleWait = backUp ? std::chrono::milliseconds(0) : timings_.directConnectWait,
      .timings = timings_,
      .queueRoom = limits_.backUpQueueRoom,
      .onPacket = [this](Compacket p) { Reader_OnDataReciveEventHandler(std::move(p)); },
      .onDelivered = [this](uint64_t seq) { journal_.Delivered(seq); },
  };
}

void QivNetworkComController::SetInvokeDeviceEventHandler(device::DeviceEventHandler handler) {
  std::lock_guard lock(handlerMu_);
  InvokeDeviceEventHandler = std::move(handler);
}

void QivNetworkComController::Reader_OnDataReciveEventHandler(Compacket packet, RelayHold hold) {
  // Counted before the packet is put in: counted afterwards, a fast event thread could finish it
  // first, and Idle() could answer true with a packet still queued. A refused Put takes the count
  // back.
  ++unhandled_;
  if (!ComPackets.Put({std::move(packet), std::move(hold)})) --unhandled_;
}

void QivNetworkComController::TimerCallbackHandler() {
  // One packet per round. `received` is destroyed at the end of the round, so the packet's hold on
  // its relay budget lasts until the handler has returned.
  while (true) {
    OutLine("循环执行中");
    std::optional<Received> received = ComPackets.Take();
    if (!received) return;
    const Compacket& packet = received->packet;
    Guard("TimerCallbackHandler", [&] {
      const std::vector<device::SeatChangeEventArg> Event_SeatInfos{CopySeatChangeEventArg(packet)};
      // The sender's address alone decides the source: a packet from either configured server
      // address is a server packet, and one from any other address counts as coming from a client
      // gate.
      const bool fromServer = packet.IPAddress == serverIP_ || packet.IPAddress == backUpServerIP_;
      device::DeviceEventHandler handler;
      {
        // The handler is copied and then called without the lock, so it may itself call
        // SetInvokeDeviceEventHandler. A handler that is being replaced can therefore still
        // receive the packet in progress.
        std::lock_guard lock(handlerMu_);
        handler = InvokeDeviceEventHandler;
      }
      // Leaves only the guarded function, not the loop, so the packet is dropped but still counted
      // as handled below.
      if (!handler) return;
      if (fromServer)
        handler(device::kSourceServerGate, device::kTypeServerPacket, Event_SeatInfos);
      else
        handler(device::kSourceClientGate, device::kTypeClientPacket, Event_SeatInfos);
    });
    --unhandled_;
  }
}

void QivNetworkComController::Stop() {
  {
    std::lock_guard lock(stateMu_);
    if (stopped_) return;
    stopped_ = true;
  }
  // Readers blocked on a full packet queue are let go first.
  ComPackets.Close();
  // Check-ins waiting for their sync are handed to the links before those stop.
  committer_.Stop();
  serverRole_.Stop();
  if (announcements_) announcements_->Stop();
  for (DirectLink* link : {NetSocket.get(), BackUpNetSocket.get()})
    if (link) link->Stop();
  message_.Stop();
  if (eventThread_.joinable()) eventThread_.join();
}

// Null before InitQivNetControl. The pointer may be used after the lock is released because the
// link, once made, is not replaced or reset while the controller lives.
DirectLink* QivNetworkComController::ServerLink() const {
  std::lock_guard lock(stateMu_);
  return NetSocket.get();
}

DirectLink* QivNetworkComController::BackUpLink() const {
  std::lock_guard lock(stateMu_);
  return BackUpNetSocket.get();
}

// ---------------------------------------------------------------------------
// Message connection

void QivNetworkComController::AsClicent_DatagramReceived(const std::string& endPoint, int64_t, ByteView datagram) {
  Guard("AsClicent_DatagramReceived", [&] {
    if (datagram.empty() || datagram[0] != kFrameFlag) return;
    // The data length stands in bytes 3 and 4, high byte first: 1 and 2 give 1 * 256 + 2 = 258, to
    // which the frame's fixed part is added. Reads up to pos + 4, so callers first make sure that
    // more than 4 bytes remain.
    auto frameLength = [&](size_t pos) {
      return size_t{datagram[pos + 3]} * 256 + datagram[pos + 4] + kFrameOverhead;
    };
    // Only a payload longer than its first frame is split. One that is exactly a frame, or shorter
    // than its header says, goes on whole as a single packet below.
    if (datagram.size() > 4 && datagram.size() > frameLength(0)) {
      for (size_t pos = 0; datagram.size() - pos > 4;) {
        const size_t length = frameLength(pos);
        // A last frame that is cut short is dropped, not kept for the next payload; so is a rest
        // of 4 bytes or fewer, which ends the loop.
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

// A check-in is on disk before it is queued for either peer; the committer
// hands it on once its write is synced, after the frames sent before it.
void QivNetworkComController::SendToServer(Bytes dataMsg, Reported reported) {
  const bool submitted = GuardOr("SendToServer", false, [&] {
    if (!CheckSendable(dataMsg)) return false;
    Bytes frame = FullCheckSum(std::move(dataMsg));
    const bool checkIn = frame[1] == kCmdPersonCheck;
    DirectLink* backup = BackUpLink();
    if (backup && !backup->Wanted()) backup = nullptr;
    constexpr journal::JournalPeer kBoth[] = {journal::JournalPeer::ConferenceServer, journal::JournalPeer::ServerGate};
    journal::Written written = checkIn ? WriteJournal(std::span(kBoth).first(backup ? 2 : 1), frame) : journal::Written{};
    const uint64_t seq = written.seq;
    auto handOn = [this, frame = std::move(frame), backup, checkIn, seq, reported](const std::string& error) {
      Guard("SendToServer", [&] { HandOn(frame, checkIn ? Journaled(seq, error, frame) : 0, backup); });
      if (reported) reported();
    };
    // Only a check-in sent without `reported` waits, for its own disk.
    if (reported || !checkIn)
      committer_.Submit(std::move(written), std::move(handOn));
    else
      committer_.SubmitAndWait(std::move(written), std::move(handOn));
    return true;
  });
  if (!submitted && reported) reported();
}

void QivNetworkComController::HandOn(const Bytes& frame, uint64_t seq, DirectLink* backup) {
  message_.Send(frame, seq);
  if (!backup) return;
  if (!backup->IsUp()) OutLine("备份服务器没有连接！");
  backup->Send(frame, seq ? seq + 1 : 0);
}

// ---------------------------------------------------------------------------
// Journal

void QivNetworkComController::OpenJournal() {
  journal::JournalContent content = journal_.Open();
  std::lock_guard lock(journalMu_);
  held_ = std::move(content.pending);
  // A journal that cannot be written is shown to the operator by the first check-in.
  if (!content.error.empty()) QLOG_ERROR(journal_.File().string(), ": ", content.error);
  if (!held_.empty())
    QLOG_INFO(held_.size(), " check-ins of an earlier run wait in ", journal_.File().string(),
              " until the current agenda is known");
}

journal::Written QivNetworkComController::WriteJournal(std::span<const journal::JournalPeer> peers,
                                                       const Bytes& frame) {
  std::string congress, agenda;
  {
    std::lock_guard lock(journalMu_);
    congress = congressId_, agenda = agendaId_;
  }
  return journal_.Write(peers, congress, agenda, frame);
}

uint64_t QivNetworkComController::Journaled(uint64_t seq, const std::string& error, const Bytes& frame) {
  std::function<void(const std::string&)> warn;
  {
    std::lock_guard lock(journalMu_);
    if (error.empty()) {
      if (std::exchange(journalFailing_, false)) QLOG_INFO(journal_.File().string(), " is written again");
      return seq;
    }
    if (!std::exchange(journalFailing_, true)) warn = journalWarning_;
  }
  const std::string text = "报到记录无法写入磁盘（" + error + "），本机停止或断电时尚未送达的报到将丢失";
  QLOG_ERROR(text, "; not journaled: ", ByteList(frame));
  if (warn) warn(text);
  return 0;
}

void QivNetworkComController::SetCurrentAgenda(const std::string& congressId, const std::string& agendaId) {
  // An empty id leaves the previous agenda in force and the held entries waiting.
  if (agendaId.empty()) return;
  {
    std::lock_guard lock(journalMu_);
    congressId_ = congressId, agendaId_ = agendaId;
  }
  // Must stay outside the block above: journalMu_ is not recursive, and ReleaseEarlierRun locks it
  // again.
  ReleaseEarlierRun(agendaId);
}

// Queued under journalMu_: a new check-in, which is journaled first, waits
// until the earlier run's are all queued before it. The backup link is looked
// up first: start-up takes journalMu_ under stateMu_, never the other way.
void QivNetworkComController::ReleaseEarlierRun(const std::string& agendaId) {
  if (agendaId.empty()) return;
  DirectLink* const backup = BackUpLink();
  std::lock_guard lock(journalMu_);
  size_t replayed = 0;
  // Emptying held_ here is what makes later calls find nothing to do, so no entry is queued twice.
  for (journal::JournalEntry& e : std::exchange(held_, {})) {
    if (e.agendaId != agendaId) {
      QLOG_ERROR("check-in of agenda \"", e.agendaId, "\" (congress \"", e.congressId,
                 "\") from an earlier run dropped, the current agenda is \"", agendaId, "\": ", ByteList(e.frame));
      // Taken off the journal as if delivered; otherwise the dropped entry would come back at the
      // next start.
      journal_.Delivered(e.seq);
      continue;
    }
    ++replayed;
    if (e.peer == journal::JournalPeer::ServerGate) {
      if (backup) backup->Send(std::move(e.frame), e.seq);
    } else {
      // Sent under its old sequence number and not journaled again, so delivery removes the entry
      // that is already on disk.
      message_.Send(std::move(e.frame), e.seq);
    }
  }
  if (replayed) QLOG_INFO(replayed, " check-ins of an earlier run queued again for delivery");
}

void QivNetworkComController::SetJournalWarning(std::function<void(const std::string&)> warn) {
  std::lock_guard lock(journalMu_);
  journalWarning_ = std::move(warn);
}

size_t QivNetworkComController::HeldFromEarlierRun() const {
  std::lock_guard lock(journalMu_);
  return held_.size();
}

size_t QivNetworkComController::JournalPendingCount() const { return journal_.PendingCount(); }

void QivNetworkComController::ClearUnSendToServerData() { message_.ClearUnSendToServerData(); }

size_t QivNetworkComController::UnSendCount() const { return message_.PendingCount(); }

bool QivNetworkComController::IsConnect() const { return message_.IsConnect(); }

bool QivNetworkComController::IsBackUpConnect() const {
  const DirectLink* backup = BackUpLink();
  return backup && backup->IsUp();
}

bool QivNetworkComController::BackUpWanted() const {
  const DirectLink* backup = BackUpLink();
  return backup && backup->Wanted();
}

size_t QivNetworkComController::BackUpQueuedCount() const {
  const DirectLink* backup = BackUpLink();
  return backup ? backup->QueuedCount() : 0;
}

// An id that GBK cannot carry is not sent at all: framed as empty data it
// would be skipped by every receiver while this gate counted it as reported.
void QivNetworkComController::SendCheck(uint8_t cnst, const std::string& PerID, Reported reported) {
  const std::optional<std::string> id = UTF8GBK(PerID);
  if (!id) {
    QLOG_ERROR("SendToServer: attendee id \"", PerID, "\" cannot be sent in GBK; the check-in is not reported");
    if (reported) reported();
    return;
  }
  SendToServer(MakeFrame(kCmdPersonCheck, cnst, *id), std::move(reported));
}

void QivNetworkComController::CkeckInSendRegister(const std::string& PerID, Reported reported) {
  SendCheck(kConstCheckIn, PerID, std::move(reported));
}
void QivNetworkComController::CkeckInSendUnRegister(const std::string& PerID, Reported reported) {
  SendCheck(kConstCheckOut, PerID, std::move(reported));
}

void QivNetworkComController::CkeckInSendGetCongressStatus() {
  SendToServer(MakeFrame(kCmdCongressStatus, 0, ByteView()));
}

void QivNetworkComController::SendToServerPersonCheckIn(const std::string& AP_ID, Reported reported) {
  CkeckInSendRegister(AP_ID, std::move(reported));
}
void QivNetworkComController::SendToServerPersonCheckOut(const std::string& AP_ID, Reported reported) {
  CkeckInSendUnRegister(AP_ID, std::move(reported));
}
void QivNetworkComController::SendToServerGetCongressStatus() { CkeckInSendGetCongressStatus(); }

// ---------------------------------------------------------------------------
// Direct connections

bool QivNetworkComController::StartTCP(int64_t Contype, bool wait) {
  // With 2 the answer is true only if both links report success: a server gate that is down gives
  // false even when the backup came up. Unknown values give false.
  return GuardOr("StartTCP", false, [&] {
    switch (Contype) {
      case 0: return SocketConnected(wait);
      case 1: return SocketBackUpConnected(wait);
      case 2: {
        const bool server = SocketConnected(wait);
        return SocketBackUpConnected(wait) && server;  // both asked for, also when the first is down
      }
      default: return false;
    }
  });
}

bool QivNetworkComController::SocketConnected(bool wait) {
  return GuardOr("SocketConnected", false, [&] {
    // Null before start-up, which counts as a failed connection.
    DirectLink* link = ServerLink();
    return link && link->Connect(wait);
  });
}

bool QivNetworkComController::SocketBackUpConnected(bool wait) {
  return GuardOr("SocketBackUpConnected", false, [&] {
    DirectLink* link = BackUpLink();
    return link && link->Connect(wait);
  });
}

// ---------------------------------------------------------------------------
// Server role

bool QivNetworkComController::StartTCPListen() { return serverRole_.StartTCPListen(); }
bool QivNetworkComController::TCPListernerClose() { return serverRole_.TCPListernerClose(); }
void QivNetworkComController::SendCongressIDByUDP(const std::string& Ag_ID) { serverRole_.SendCongressIDByUDP(Ag_ID); }
void QivNetworkComController::StopAgenda() { serverRole_.StopAgenda(); }
size_t QivNetworkComController::ClientCount() const { return serverRole_.ClientCount(); }

void QivNetworkComController::ServerSendToApointClientCheckInStart(const std::string& ClientIP) {
  Guard("ServerSendToApointClientCheckInStart", [&] {
    // The flag is true in the sends meant for ClientIP and false in those that leave it out. Every
    // queued frame takes a copy of the hold, so the budget unit comes back only after the last
    // copy has gone.
    serverRole_.Relay(ClientIP, true, [](QivNetworkCmdTCPLisen& c, const RelayHold& hold) { c.StartCheckInStart(hold); });
  });
}

void QivNetworkComController::SendToClientPersonCheckIn(const std::string& AP_ID, const std::string& ClientIP) {
  Guard("SendToClientPersonCheckIn", [&] {
    // Receivers drop a frame with more data than their scan recognises.
    std::vector<std::string> parts{AP_ID};
    // A list that fits goes out unchanged. Only a longer one is taken apart, and empty ids are
    // removed then, so "a||b" would count as a and b.
    if (AP_ID.size() > kMaxFrameData) {
      std::vector<std::string> ids = Split(AP_ID, '|');
      std::erase(ids, std::string());
      parts = IdListFrames(ids);
    }
    // The parts are cut once, before the relay, and borrowed by reference, so the function must
    // not be kept beyond this call. All parts share one hold: a long list costs its source one
    // unit, however many frames it needs.
    serverRole_.Relay(ClientIP, true, [&](QivNetworkCmdTCPLisen& c, const RelayHold& hold) {
      for (const std::string& part : parts) c.SendToClientPersonCheckIn(part, hold);
    });
  });
}

void QivNetworkComController::SendToWithOutClientPersonCheckIn(const std::string& AP_ID,
                                                               const std::string& ClientIP) {
  Guard("SendToWithOutClientPersonCheckIn", [&] {
    serverRole_.Relay(ClientIP, false,
                      [&](QivNetworkCmdTCPLisen& c, const RelayHold& hold) { c.SendToClientPersonCheckIn(AP_ID, hold); });
  });
}

void QivNetworkComController::SendToWithOutClientPersonCheckOut(const std::string& AP_ID,
                                                                const std::string& ClientIP) {
  Guard("SendToWithOutClientPersonCheckOut", [&] {
    serverRole_.Relay(ClientIP, false,
                      [&](QivNetworkCmdTCPLisen& c, const RelayHold& hold) { c.SendToClientPersonCheckOut(AP_ID, hold); });
  });
}

}  // namespace qiv::gatelink
