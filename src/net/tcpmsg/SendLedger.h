// SendLedger: the records a writer has handed to a TCP socket that the peer's
// TCP may not have acknowledged yet, so that a connection that ends can give
// back what did not arrive. Owned by the writing thread; Snapshot may be read
// from any thread, TakeUnacknowledged is called once the writer has stopped.
//
// The acknowledged part of the stream is the bytes the socket took less its
// unacknowledged count (SIOCOUTQ). The written count is read first, so a write
// that lands in between can only make the estimate fall short: a record is
// then sent twice, never lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "net/tcpmsg/TcpStream.h"

namespace qiv::tcpmsg {

class SendLedger {
 public:
  struct Acknowledged {
    uint64_t bytes = 0;  // from the start of the stream
  };

  // Before the record is written; the kept copy, to be written.
  const Bytes& Add(Bytes record);
  // Bytes of the added records that the socket took.
  void Wrote(size_t n) { written_ += n; }
  // What the peer has acknowledged by now; read it before this side's
  // shutdown, whose FIN the socket counts as one more unacknowledged byte.
  Acknowledged Snapshot(TcpStream& stream) const;
  // Forgets the records the peer has acknowledged (keeps the ledger small).
  void Forget(Acknowledged acked);
  // The records beyond `acked`, oldest first; the ledger is empty afterwards.
  std::vector<Bytes> TakeUnacknowledged(Acknowledged acked);

 private:
  struct Entry {
    uint64_t end;  // stream offset just past the record
    Bytes record;
  };
  std::deque<Entry> entries_;
  uint64_t added_ = 0;
  std::atomic<uint64_t> written_{0};
};

}  // namespace qiv::tcpmsg
