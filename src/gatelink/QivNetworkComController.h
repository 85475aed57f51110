// QivNetworkComController (the station's QIVNetConnect): the gate link of one
// station, in client and server role. It keeps the interface the dispatcher
// and the session call and hands the work to parts that own their threads:
//
// - MessageLink: the message connection to the conference server and the
//   queue of frames it has not taken yet;
// - DirectLink (two): the direct connections to the server gate and the
//   backup server gate, each with its reader, its queue and its reconnects;
// - AnnouncementListener: the UDP listener for congress announcements;
// - ServerRole: the listener for client gates, the relays and the announcement.
//
// The controller itself owns the event thread, the only caller of the event
// handler, fed by every reader through one queue of 600 packets. The send
// operations run on their callers' threads (the dispatcher, the session) and
// never wait for a peer; Stop() ends every thread and connection.
//
// Text on the links: attendee ids of 49 and the agenda id of 113 travel in
// GBK and are turned back into UTF-8 when received; 52 carries UTF-8.
//
// Check-ins (49) for the conference server and for the server gate are
// journaled (workDir's pending.journal) before they are queued, and leave the
// journal once the peer's TCP has acknowledged them. The sender only writes
// the entry; the journal's committer thread syncs it (one sync for every
// write since the last) and then queues it, so the dispatcher goes on with
// the next read while the disk works. What an earlier run left
// there is held back until the current agenda is known (SetCurrentAgenda):
// the entries of that agenda are then queued, in their order, before any new
// report; entries of another agenda are logged and dropped.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/BoundedQueue.h"
#include "device/QIVDevice.h"
#include "gatelink/AnnouncementListener.h"
#include "gatelink/Compacket.h"
#include "gatelink/DirectLink.h"
#include "gatelink/GateLinkSender.h"
#include "gatelink/GateLinkSettings.h"
#include "gatelink/MessageLink.h"
#include "gatelink/ServerRole.h"
#include "journal/JournalCommitter.h"
#include "journal/PendingJournal.h"

namespace qiv::gatelink {

class QivNetworkComController final : public GateLinkSender {
 public:
  static constexpr size_t kComPacketsRoom = 600;

  // Settings are read from workDir's Config.ini; localIp is the station's own
  // IPv4 address (the announcement is sent from it).
  QivNetworkComController(std::filesystem::path workDir, std::string localIp, GateLinkPorts ports = {},
                          GateLinkTimings timings = {}, GateLinkLimits limits = {});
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
  // Direct connections: 0 = server, 1 = backup server, 2 = both; false on
  // failure. A link that is up is kept; one that fails or is lost later is
  // made again in the background.
  // Asks for the direct links (0 server gate, 1 backup, 2 both) and, with
  // wait, waits for one attempt each; true when they are up. Without wait
  // the links are made in the background and their frames wait meanwhile.
  bool StartTCP(int64_t Contype, bool wait = true);
  bool SocketConnected(bool wait = true);
  bool SocketBackUpConnected(bool wait = true);

  void SendToServerPersonCheckIn(const std::string& AP_ID, Reported reported = {}) override;
  void SendToServerPersonCheckOut(const std::string& AP_ID, Reported reported = {}) override;
  void SendToServerGetCongressStatus();
  void CkeckInSendRegister(const std::string& PerID, Reported reported = {});
  void CkeckInSendUnRegister(const std::string& PerID, Reported reported = {});
  void CkeckInSendGetCongressStatus();
  // Sends a frame (check bytes filled here) over the message connection, or
  // keeps it pending until the connection takes it; a copy goes to the backup
  // server gate once its link has been asked for. Frames leave in the order
  // they were sent: one sent while check-ins wait for the disk goes after them
  // (the sender does not wait for that). `reported` as for
  // SendToServerPersonCheckIn; it is told exactly once.
  void SendToServer(Bytes dataMsg, Reported reported = {});
  // The payload of a received record: one or more frames (unchecked).
  void AsClicent_DatagramReceived(const std::string& endPoint, int64_t SoNetID, ByteView datagram);

  // The end of a meeting: pending state requests are dropped; check-ins not
  // yet delivered stay pending and go out once the conference server takes them.
  void ClearUnSendToServerData();

  // The congress and agenda of the check-ins made from now on; releases
  // what an earlier run left in the journal (ReleaseEarlierRun).
  void SetCurrentAgenda(const std::string& congressId, const std::string& agendaId);
  // The earlier run's entries of this agenda are queued, in their order;
  // the others are logged and dropped. Only the first call with an agenda acts.
  void ReleaseEarlierRun(const std::string& agendaId);
  // Told (from the sending thread) when a check-in cannot be journaled, once
  // per run of failures; the text says why. The check-in is still sent.
  void SetJournalWarning(std::function<void(const std::string&)> warn);
  size_t HeldFromEarlierRun() const;  // journal entries waiting for SetCurrentAgenda
  // Told (from the message connection's threads) how long each check-in
  // waited until the conference server's connection took it; set before InitQivNetControl.
  void SetReportObserver(std::function<void(std::chrono::nanoseconds)> observe) { reportObserver_ = std::move(observe); }
  // When the oldest check-in still waiting for delivery was accepted; none while none waits.
  std::optional<std::chrono::steady_clock::time_point> OldestPending() const { return journal_.OldestPending(); }
  // Every packet received so far has been through the event handler.
  bool Idle() const { return unhandled_.load() == 0; }
  size_t JournalPendingCount() const;
  size_t UnSendCount() const;
  bool IsConnect() const;                    // the message connection is up
  bool IsBackUpConnect() const;              // the backup server gate's link is up
  size_t BackUpQueuedCount() const;          // frames waiting for the backup server gate
  bool BackUpWanted() const;                 // the backup server gate's link has been asked for

  // --- server role -------------------------------------------------------
  // Listens for client gates and accepts them on a thread of its own; false
  // (with "listen err: " printed) when the port cannot be listened on.
  bool StartTCPListen();
  bool TCPListernerClose();
  // Announces the agenda id every interval on a thread of its own, until StopAgenda.
  void SendCongressIDByUDP(const std::string& Ag_ID);
  void StopAgenda();
  void ServerSendToApointClientCheckInStart(const std::string& ClientIP) override;
  // Command 52 with the "|"-joined ids; a list too long for one frame is cut
  // between ids into several.
  void SendToClientPersonCheckIn(const std::string& AP_ID, const std::string& ClientIP) override;
  void SendToWithOutClientPersonCheckIn(const std::string& AP_ID, const std::string& ClientIP) override;
  void SendToWithOutClientPersonCheckOut(const std::string& AP_ID, const std::string& ClientIP) override;
  size_t ClientCount() const;
  std::vector<std::string> ClientHosts() const { return serverRole_.ClientHosts(); }

  const std::string& ServerIP() const { return serverIP_; }
  const std::string& BackUpServerIP() const { return backUpServerIP_; }
  const std::string& LocalIP() const { return localIP_; }

 private:
  void TimerCallbackHandler();
  // `hold` (a client host's relay budget) is given back once the packet has been handled.
  void Reader_OnDataReciveEventHandler(Compacket packet, RelayHold hold = {});
  void SendCheck(uint8_t cnst, const std::string& PerID, Reported reported);
  // Writes a check-in to the journal once for each peer (one write, synced by
  // the committer): the first peer's entry, the next peer's following it.
  journal::Written WriteJournal(std::span<const journal::JournalPeer> peers, const Bytes& frame);
  // The first entry's sequence number once its write is on disk; 0 (said)
  // when `error` says it is not.
  uint64_t Journaled(uint64_t seq, const std::string& error, const Bytes& frame);
  // The frame to the message connection and, when asked for, the backup link.
  void HandOn(const Bytes& frame, uint64_t seq, DirectLink* backup);
  void OpenJournal();
  DirectLinkOptions DirectOptions(const std::string& host, bool backUp);
  // The direct links exist from start-up on and live as long as the controller.
  DirectLink* ServerLink() const;
  DirectLink* BackUpLink() const;

  const std::filesystem::path workDir_;
  const std::string localIP_;
  const GateLinkPorts ports_;
  const GateLinkTimings timings_;
  const GateLinkLimits limits_;
  std::string serverIP_;  // copies taken at start-up
  std::string backUpServerIP_;

  struct Received {
    Compacket packet;
    RelayHold hold;
  };
  BoundedQueue<Received> ComPackets{kComPacketsRoom};
  std::atomic<int64_t> unhandled_{0};  // packets put into ComPackets and not yet handled
  std::mutex handlerMu_;
  device::DeviceEventHandler InvokeDeviceEventHandler;

  mutable std::mutex stateMu_;  // start-up and stop
  bool initialised_ = false;
  bool stopped_ = false;
  journal::PendingJournal journal_;
  journal::JournalCommitter committer_{journal_};
  mutable std::mutex journalMu_;  // the fields below
  std::string congressId_, agendaId_;
  std::vector<journal::JournalEntry> held_;
  std::function<void(const std::string&)> journalWarning_;
  std::function<void(std::chrono::nanoseconds)> reportObserver_;
  bool journalFailing_ = false;
  MessageLink message_;
  ServerRole serverRole_;
  std::unique_ptr<AnnouncementListener> announcements_;
  std::unique_ptr<DirectLink> NetSocket;        // server gate
  std::unique_ptr<DirectLink> BackUpNetSocket;  // backup server gate
  std::thread eventThread_;
};

}  // namespace qiv::gatelink
