/*
 * A single link thread dials, writes, polls for acknowledgements and tears down, while a reader
 * thread per connection passes received frames on. Callers change the shared state under mu_ and
 * signal cv_; Run looks at that state again after every step and picks the next one. conn_ is
 * replaced by the link thread alone, so that thread may let go of mu_ during slow work and still
 * rely on it. A reader that ends or a write that fails marks the connection broken, and Run then
 * tears it down.
 */
#include "gatelink/DirectLink.h"

#include <cstdio>

#include "common/Guard.h"
#include "common/KeepRunning.h"
#include "common/Log.h"
#include "common/Out.h"
#include "common/Time.h"
#include "net/tcpmsg/SendLedger.h"

namespace qiv::gatelink {

using tcpmsg::TcpStream;
using SteadyClock = std::chrono::steady_clock;

namespace {

// "2024/3/5 09:07:02": month and day without leading zeros.
std::string SlashDateTime(const Time& t) {
  const CivilTime c = t.Civil();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d/%d/%d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

}  // namespace

struct DirectLink::Connection {
  std::shared_ptr<TcpStream> stream;
  tcpmsg::SendLedger ledger;  // counts the bytes written (the link thread's)
  InFlight inFlight;          // under mu_
  bool broken = false;        // the reader ended or a write failed (under mu_)
};

DirectLink::DirectLink(DirectLinkOptions options) : options_(std::move(options)) {
  thread_ = std::thread([this] {
    KeepRunning("DirectLink", [this] { Run(); }, [this] {
      Lock lock(mu_);
      return !cv_.wait_for(lock, options_.timings.reconnectInterval, [&] { return stopping_; });
    });
  });
}

DirectLink::~DirectLink() { Stop(); }

void DirectLink::Stop() {
  {
    // Held in a block of its own: the link thread and the readers need mu_ to finish, so it must
    // be free before the joins.
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (conn_) conn_->stream->Shutdown();
    cv_.notify_all();
  }
  // The link thread goes first because it is the one that spawns readers; after this join no new
  // one can appear.
  if (thread_.joinable()) thread_.join();
  readers_.JoinAll();
}

bool DirectLink::Connect(bool waitForAttempt) {
  Lock lock(mu_);
  if (stopping_) return false;
  wanted_ = true;
  if (conn_ && !conn_->broken) return true;
  // A ticket: with requested_ at 4 this call gets 5 and waits until served_ reaches 5 or the link
  // stops.
  const uint64_t mine = ++requested_;
  cv_.notify_all();
  // False here means not up yet; the attempt goes on in the background.
  if (!waitForAttempt) return false;
  cv_.wait(lock, [&] { return stopping_ || served_ >= mine; });
  return conn_ && !conn_->broken;
}

void DirectLink::Send(Bytes frame, uint64_t journalSeq) {
  std::lock_guard lock(mu_);
  if (queue_.size() >= options_.queueRoom) {
    QLOG_ERROR("frame for ", options_.host, " dropped, its queue is full: ", ByteList(queue_.front().frame));
    queue_.pop_front();
  }
  queue_.push_back({std::move(frame), journalSeq});
  cv_.notify_all();
}

bool DirectLink::IsUp() const {
  std::lock_guard lock(mu_);
  return conn_ && !conn_->broken;
}

bool DirectLink::Wanted() const {
  std::lock_guard lock(mu_);
  return wanted_;
}

size_t DirectLink::QueuedCount() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

// An unanswered Connect is due at once, while background attempts wait for nextAttempt_.
bool DirectLink::AttemptDue() const {
  return !conn_ && wanted_ && (requested_ > served_ || SteadyClock::now() >= nextAttempt_);
}

// A broken connection is handled before the other cases, since AttemptDue needs conn_ to be null
// and WriteFront needs a usable stream.
void DirectLink::Run() {
  Lock lock(mu_);
  while (!stopping_) {
    if (conn_ && conn_->broken) {
      TearDown(lock);
    } else if (AttemptDue()) {
      Attempt(lock);
    } else if (conn_ && !queue_.empty()) {
      WriteFront(lock);
    } else {
      auto wake = [&] {
        return stopping_ || requested_ > served_ || (conn_ && (conn_->broken || !queue_.empty()));
      };
      // Acknowledgements arrive without a signal on cv_, so frames in flight call for a timed
      // wait. The wait for nextAttempt_ ends by time, and AttemptDue then holds.
      if (!conn_ && wanted_)
        cv_.wait_until(lock, nextAttempt_, wake);
      else if (conn_ && !conn_->inFlight.Empty())
        cv_.wait_for(lock, options_.timings.ackPoll, wake);
      else
        cv_.wait(lock, wake);
      if (conn_ && !conn_->broken) NoteAcknowledged(lock);
    }
  }
  // Shuts down a stream that is still live, so that its reader ends and JoinAll in Stop can
  // return.
  if (conn_) TearDown(lock);
  served_ = requested_;
  cv_.notify_all();
}

// One connection attempt, rate-limited by its start; the lock is let go while
// the peer is dialled and while the link settles.
void DirectLink::Attempt(Lock& lock) {
  const uint64_t target = requested_;
  // An attempt that answers a Connect has target above served_ and prints its failure; a
  // background one prints the first of an outage.
  const bool report = target > served_ || !failureShown_;
  // With a 10 s interval and a dial that fails after 4 s, the next background attempt comes 6 s
  // later.
  nextAttempt_ = SteadyClock::now() + options_.timings.reconnectInterval;
  lock.unlock();
  std::shared_ptr<TcpStream> stream = Dial(report);
  lock.lock();
  if (stream && options_.settleWait.count() > 0 && cv_.wait_for(lock, options_.settleWait, [&] { return stopping_; }))
    stream.reset();
  served_ = std::max(served_, target);
  failureShown_ = !stream;
  if (stream) {
    conn_ = std::make_shared<Connection>();
    conn_->stream = std::move(stream);
    StartReader(conn_);
  }
  cv_.notify_all();
}

std::shared_ptr<TcpStream> DirectLink::Dial(bool report) {
  std::string error;
  std::shared_ptr<TcpStream> stream =
      TcpStream::Dial(options_.host, options_.port, options_.timings.connectTimeout, &error);
  if (!stream) {
    if (report) std::fputs(("Fatal error: " + error).c_str(), stderr);
    return nullptr;
  }
  stream->SetLinkTimeout(options_.timings.linkTimeout);
  static const uint8_t kHello[] = {'O', 'K'};
  if (options_.hello && !stream->WriteWithin(kHello, options_.timings.peerWriteTimeout, nullptr))
    Println(SlashDateTime(Time::Now()), "TCP发送错误");
  return stream;
}

// Runs with mu_ held, so broken can be set directly when no thread was started; the reader itself
// must take the lock.
void DirectLink::StartReader(const std::shared_ptr<Connection>& conn) {
  const bool started = readers_.Spawn([this, conn] {
    Guard("StartTCP", [&] { RunFrameReader(*conn->stream, options_.reader, options_.onPacket); });
    std::lock_guard lock(mu_);
    conn->broken = true;
    cv_.notify_all();
  });
  if (!started) {
    QLOG_ERROR("no thread for the reader of the link to ", options_.host);
    conn->broken = true;
  }
}

// The frame counts as in flight from before its write: one cut short is
// queued again when the link is torn down.
void DirectLink::WriteFront(Lock& lock) {
  QueuedFrame next = std::move(queue_.front());
  queue_.pop_front();
  const std::shared_ptr<Connection> conn = conn_;
  // A copy, because next moves into inFlight and the write reads the bytes without the lock.
  const Bytes frame = next.frame;
  conn->inFlight.Written(std::move(next), frame.size());
  lock.unlock();
  size_t written = 0;
  const bool ok = conn->stream->WriteWithin(frame, options_.timings.peerWriteTimeout, nullptr, &written);
  conn->ledger.Wrote(written);
  lock.lock();
  if (!ok) conn->broken = true;
}

void DirectLink::NoteAcknowledged(Lock& lock) {
  if (conn_->inFlight.Empty()) return;
  ReportDelivered(lock, conn_->inFlight.Acknowledged(conn_->ledger.Snapshot(*conn_->stream).bytes));
}

// The link is lost: the reader is made to end and the check-ins the peer did
// not acknowledge are queued again, in front of the frames made since.
void DirectLink::TearDown(Lock& lock) {
  // Empties conn_, so IsUp turns false and a new attempt becomes possible; the local pointer keeps
  // the connection for the rest of this method.
  const std::shared_ptr<Connection> conn = std::move(conn_);
  const tcpmsg::SendLedger::Acknowledged acked = conn->ledger.Snapshot(*conn->stream);
  conn->stream->Shutdown();
  // Acknowledged frames are taken out before TakeAll collects the remainder. With check-ins A and
  // B in flight, A acknowledged and C queued, the queue becomes B, C.
  const std::vector<uint64_t> delivered = conn->inFlight.Acknowledged(acked.bytes);
  const std::vector<QueuedFrame> again = CheckInsToSendAgain(conn->inFlight.TakeAll(), options_.host);
  queue_.insert(queue_.begin(), again.begin(), again.end());
  if (!stopping_) QLOG_WARN("direct link to ", options_.host, " lost; ", queue_.size(), " frames wait for it");
  ReportDelivered(lock, delivered);
}

// Outside the lock: the journal writes to disk.
void DirectLink::ReportDelivered(Lock& lock, const std::vector<uint64_t>& seqs) {
  if (seqs.empty() || !options_.onDelivered) return;
  lock.unlock();
  for (uint64_t seq : seqs) options_.onDelivered(seq);
  lock.lock();
}

}  // namespace qiv::gatelink
