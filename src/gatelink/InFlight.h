// InFlight: the frames written to one connection, oldest first, until the
// peer's TCP has acknowledged them, each with the stream offset just past it.
// Owned by whoever writes to the connection (under that link's lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "gatelink/Compacket.h"

namespace qiv::gatelink {

// A frame waiting for a link, with the journal entry that keeps it across
// restarts (0: not journaled).
struct QueuedFrame {
  Bytes frame;
  uint64_t journalSeq = 0;
  std::chrono::steady_clock::time_point queued{};  // until first handed to a connection (then cleared)
};

class InFlight {
 public:
  // The frame took `streamBytes` on the stream (its record header included).
  void Written(QueuedFrame frame, size_t streamBytes);
  // The frames the peer has acknowledged up to `ackedBytes` (from the start
  // of the stream) leave; the journal entries among them.
  std::vector<uint64_t> Acknowledged(uint64_t ackedBytes);
  // After the connection ended with its last `unacknowledged` frames
  // unacknowledged: the others leave as Acknowledged.
  std::vector<uint64_t> AcknowledgedAllBut(size_t unacknowledged);
  // What is left, oldest first; empty (and ready for a new stream) afterwards.
  std::vector<QueuedFrame> TakeAll();
  bool Empty() const { return frames_.empty(); }

 private:
  struct Entry {
    uint64_t end;
    QueuedFrame frame;
  };
  std::deque<Entry> frames_;
  uint64_t end_ = 0;
};

}  // namespace qiv::gatelink
