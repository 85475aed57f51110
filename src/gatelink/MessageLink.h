// MessageLink: the message connection to the conference server and the queue
// of frames it has not taken yet (UnSendToServerData).
//
// The connect loop runs on a thread of its own (plus the connection's own
// threads while one is up) and re-opens the connection without end. A frame
// leaves the queue when the connection takes it; when a connection ends, the
// check-ins (49) the conference server's TCP had not acknowledged go back to
// the front of the queue in their order. A lost state request (53) is not sent
// again: its answer reopens the door and would drop the card reads queued
// meanwhile. A TCP acknowledgement does not prove the conference server
// processed the record (it may die holding it unread); the record format has
// no acknowledgement of its own, so that is as far as delivery can be followed.
// Journaled frames are reported delivered (onDelivered) once the peer's TCP
// has acknowledged them, while the connection lives or when it ends.
//
// The queue is capped by count and bytes. A journaled check-in that finds it
// full stays in the journal only, and so does every journaled frame after it
// until the queue has room again: they are then taken back from the journal
// (fromJournal), in their order. A frame that is not journaled and finds the
// queue full (or journaled frames waiting there) is dropped with an error line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gatelink/GateFrame.h"
#include "gatelink/GateLinkSettings.h"
#include "gatelink/InFlight.h"
#include "net/tcpmsg/ClientConn.h"

namespace qiv::gatelink {

struct MessageLinkOptions {
  std::function<std::string()> serverHost;  // asked before every attempt (the settings are read anew)
  uint16_t port = 9667;
  GateLinkTimings timings;
  // A received record's payload (one or more frames) and the server's host.
  std::function<void(const std::string& host, ByteView payload)> onPayload;
  // A journaled frame reached the conference server's TCP.
  std::function<void(uint64_t journalSeq)> onDelivered;
  size_t unsentRoom = 10000;        // frames kept in memory for the conference server
  size_t unsentBytes = 4u << 20;    // and their bytes
  // Up to n journaled frames for the conference server after entry afterSeq, oldest first.
  std::function<std::vector<QueuedFrame>(uint64_t afterSeq, size_t n)> fromJournal;
  // A check-in (49) was handed to the connection for the first time, this long after it was queued.
  std::function<void(std::chrono::nanoseconds waited)> onCheckInHandedOn;
};

class MessageLink {
 public:
  explicit MessageLink(MessageLinkOptions options);
  ~MessageLink();
  MessageLink(const MessageLink&) = delete;
  MessageLink& operator=(const MessageLink&) = delete;

  void Start();
  // Ends the connect loop and the connection; what was not delivered stays queued.
  void Stop();

  // A frame with its check bytes (and its journal entry, if any): queued
  // behind older frames and handed on while the connection takes it.
  void Send(Bytes frame, uint64_t journalSeq = 0);
  // The end of a meeting: queued state requests are stale and go; check-ins
  // stay until they are delivered.
  void ClearUnSendToServerData();
  size_t PendingCount() const;
  bool IsConnect() const { return isConnect_.load(); }

 private:
  void ConnectToServer();
  void RunConnection(std::unique_ptr<tcpmsg::TcpStream> stream);
  bool OnConnect(tcpmsg::ClientConn& conn);
  void OnMessage(const std::shared_ptr<tcpmsg::Message>& message, tcpmsg::ClientConn& conn);
  void OnClose();
  void FlushPendingLocked(tcpmsg::ClientConn& conn);
  bool FullLocked() const;
  // Journaled frames that found the queue full come back once it has room.
  void RefillLocked();
  // A frame without room: a journaled one waits in the journal; any other is
  // dropped, said at error level.
  void SpillLocked(const Bytes& frame, uint64_t journalSeq);
  void NoteHandedOn(QueuedFrame& frame);
  // Hands on what is queued and notes what the server has acknowledged.
  void Tend(tcpmsg::ClientConn& conn);
  // The connection has ended: what it did not deliver goes back to the queue.
  void TakeBack(tcpmsg::ClientConn& conn);
  void ReportDelivered(const std::vector<uint64_t>& seqs);
  bool Stopping();
  bool SleepFor(std::chrono::milliseconds d);  // false when stopping

  const MessageLinkOptions options_;
  std::shared_ptr<tcpmsg::MessageRegistry> registry_;
  std::shared_ptr<tcplog::Logger> netLog_;  // the framework's logger; never started by the station

  std::atomic<bool> isConnect_{false};
  std::mutex stopMu_;  // with stopCv_: interruptible pauses and the wait for a lost connection
  std::condition_variable stopCv_;
  bool stopping_ = false;
  bool connectionLost_ = false;

  mutable std::mutex SendLock;  // the connection, the queue and inFlight_
  std::shared_ptr<tcpmsg::ClientConn> AsClicent;
  std::deque<QueuedFrame> UnSendToServerData;
  size_t unsentBytes_ = 0;      // bytes of the frames in UnSendToServerData
  bool spilling_ = false;       // journaled frames after spilledAfter_ wait in the journal
  uint64_t spilledAfter_ = 0;   // the journal entry after which they begin
  uint64_t lastSpilled_ = 0;    // the newest of them
  InFlight inFlight_;  // handed to the current connection, not yet acknowledged

  std::thread connectThread_;
};

}  // namespace qiv::gatelink
