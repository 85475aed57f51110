// PendingJournal: the check-ins (49) a station accepted and has not yet seen
// delivered, kept on disk so that a power cut or a killed station loses none.
// One append-only file per working directory (kFileName).
//
// Each record is a 4-byte body length, the CRC-32 of the body and the body
// (little-endian): either an accepted frame (sequence number, peer, congress
// and agenda ids, frame) or a delivery note (sequence number). An accepted
// frame is written by Write and is on disk once Commit returns (Append does
// both); the sync runs without the journal's lock (delivery notes are not
// held up by it), and one sync covers every write made before it, so commits
// that wait at the same time share it (group commit). Delivery
// notes are not synced: a note lost in a power cut only makes the frame go
// out a second time, which the receivers apply once. A torn or corrupt
// record (the last write cut short) ends the read there and is cut off.
// The file is emptied whenever nothing is pending, and rewritten with only
// the pending frames once it has grown past `compactBytes`.
//
// Thread-safe: appends come from the dispatcher's thread, delivery notes
// from the links' threads. A file that cannot be written makes Append fail
// with the system's error text; it never throws.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qiv::journal {

inline constexpr const char* kFileName = "pending.journal";

// Where an entry goes: a check-in frame to the conference server or the
// server gate, or an attendee row to the server gate's database.
enum class JournalPeer : uint8_t { ConferenceServer = 1, ServerGate = 2, Database = 3 };

struct JournalEntry {
  uint64_t seq = 0;
  JournalPeer peer = JournalPeer::ConferenceServer;
  std::string congressId;
  std::string agendaId;
  std::vector<uint8_t> frame;
  // When this run took it (read back from the file: when the file was read); not on disk.
  std::chrono::steady_clock::time_point accepted{};
};

struct JournalContent {
  std::vector<JournalEntry> pending;  // oldest first
  size_t tornBytes = 0;               // cut off the end of the file
  std::string error;                  // the file could not be read or cannot be written
};

struct Appended {
  uint64_t seq = 0;   // 0 when the entry is not on disk
  std::string error;  // why not
};

// Entries written to the file and not yet known to be on disk.
struct Written {
  uint64_t seq = 0;    // the first entry's; 0 when nothing was written
  size_t count = 0;    // entries, their sequence numbers following seq
  uint64_t end = 0;    // where they end in the file
  std::string error;   // why nothing was written
};

class PendingJournal {
 public:
  static constexpr size_t kCompactBytes = 1 << 20;

  explicit PendingJournal(std::filesystem::path file, size_t compactBytes = kCompactBytes);
  ~PendingJournal();
  PendingJournal(const PendingJournal&) = delete;
  PendingJournal& operator=(const PendingJournal&) = delete;

  // Reads what the file holds (call once, before the first Append).
  JournalContent Open();
  Appended Append(JournalPeer peer, std::string_view congressId, std::string_view agendaId,
                  std::span<const uint8_t> frame);
  // The same frame for several peers, written together with one sync; their
  // sequence numbers follow each other from the one returned.
  Appended Append(std::span<const JournalPeer> peers, std::string_view congressId, std::string_view agendaId,
                  std::span<const uint8_t> frame);
  // Append in two steps: the entries are pending from the write on, and on
  // disk once Commit returns an empty text. A failed commit drops them (they
  // are no longer pending) and says why.
  Written Write(std::span<const JournalPeer> peers, std::string_view congressId, std::string_view agendaId,
                std::span<const uint8_t> frame);
  std::string Commit(const Written& written);
  // The entry was delivered (or dropped for good): it is not read back again.
  void Delivered(uint64_t seq);
  // Up to maxCount pending entries of peer after afterSeq, oldest first: what
  // a link whose queue was full left here is taken from the journal again.
  std::vector<JournalEntry> PendingAfter(JournalPeer peer, uint64_t afterSeq, size_t maxCount) const;
  // Lock-free, for the health checks: they never wait for an append.
  size_t PendingCount() const { return pendingCount_.load(std::memory_order_relaxed); }
  // When the oldest pending entry was taken; none while nothing is pending.
  std::optional<std::chrono::steady_clock::time_point> OldestPending() const;
  const std::filesystem::path& File() const { return file_; }

 private:
  std::string OpenForWriting();
  // Appends encoded records without syncing them.
  std::string WriteAtEnd(const std::string& records);
  // Waits until the file is on disk up to `end`, syncing it itself when no
  // other thread does; the caller holds mu_ in lock. An empty text when done.
  std::string SyncThrough(std::unique_lock<std::mutex>& lock, uint64_t end);
  void CompactLocked();
  void PublishLocked();  // the atomics below from pending_

  const std::filesystem::path file_;
  const size_t compactBytes_;
  mutable std::mutex mu_;
  std::condition_variable synced_;
  int fd_ = -1;
  uint64_t size_ = 0;  // bytes of whole records in the file
  uint64_t syncedSize_ = 0;  // of which known to be on disk
  uint64_t epoch_ = 0;       // moves on when the file is emptied or replaced (then wholly on disk)
  bool syncing_ = false;     // a thread syncs (a duplicate of) fd_ without mu_
  uint64_t nextSeq_ = 1;
  std::map<uint64_t, JournalEntry> pending_;
  bool noteFailureShown_ = false;
  std::atomic<size_t> pendingCount_{0};
  std::atomic<int64_t> oldestAccepted_{0};  // steady-clock nanoseconds; 0: nothing pending
};

}  // namespace qiv::journal
