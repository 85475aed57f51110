/*
 * Queues records with their end offsets, so one acknowledged byte count decides which are dropped
 * and which are handed back.
 */
#include "net/tcpmsg/SendLedger.h"

namespace qiv::tcpmsg {

const Bytes& SendLedger::Add(Bytes record) {
  added_ += record.size();
  return entries_.emplace_back(Entry{added_, std::move(record)}).record;
}

SendLedger::Acknowledged SendLedger::Snapshot(TcpStream& stream) const {
  const uint64_t written = written_.load();
  const std::optional<size_t> unacknowledged = stream.UnacknowledgedBytes();
  // Also keeps the unsigned subtraction from wrapping: 100 written with 30 unacknowledged gives
  // 70.
  if (!unacknowledged || *unacknowledged >= written) return {};
  return {written - *unacknowledged};
}

// A partly acknowledged record stays whole: with ends 40 and 90, 70 drops only the first.
void SendLedger::Forget(Acknowledged acked) {
  while (!entries_.empty() && entries_.front().end <= acked.bytes) entries_.pop_front();
}

std::vector<Bytes> SendLedger::TakeUnacknowledged(Acknowledged acked) {
  Forget(acked);
  std::vector<Bytes> out;
  out.reserve(entries_.size());
  for (Entry& e : entries_) out.push_back(std::move(e.record));
  entries_.clear();
  return out;
}

}  // namespace qiv::tcpmsg
