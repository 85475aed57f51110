/*
 * Turns the peer's running count of acknowledged bytes into whole frames by storing each frame's
 * cumulative end offset.
 */
#include "gatelink/InFlight.h"

namespace qiv::gatelink {

void InFlight::Written(QueuedFrame frame, size_t streamBytes) {
  end_ += streamBytes;
  frames_.push_back({end_, std::move(frame)});
}

std::vector<uint64_t> InFlight::Acknowledged(uint64_t ackedBytes) {
  std::vector<uint64_t> seqs;
  // A partly acknowledged frame stays: with ends 10 and 25, 24 acknowledged bytes release only the
  // first.
  while (!frames_.empty() && frames_.front().end <= ackedBytes) {
    if (frames_.front().frame.journalSeq) seqs.push_back(frames_.front().frame.journalSeq);
    frames_.pop_front();
  }
  return seqs;
}

std::vector<uint64_t> InFlight::AcknowledgedAllBut(size_t unacknowledged) {
  if (unacknowledged >= frames_.size()) return {};
  // With 5 frames and 2 unacknowledged, index 2 is the last to leave.
  return Acknowledged(frames_[frames_.size() - unacknowledged - 1].end);
}

std::vector<QueuedFrame> InFlight::TakeAll() {
  std::vector<QueuedFrame> out;
  out.reserve(frames_.size());
  for (Entry& e : frames_) out.push_back(std::move(e.frame));
  frames_.clear();
  end_ = 0;  // the next connection's stream starts afresh
  return out;
}

}  // namespace qiv::gatelink
