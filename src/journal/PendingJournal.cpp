#include "journal/PendingJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <boost/crc.hpp>

#include "common/Log.h"

namespace qiv::journal {

namespace {

constexpr uint8_t kAccepted = 1;
constexpr uint8_t kDelivered = 2;
constexpr size_t kHeaderSize = 8;
constexpr uint32_t kMaxBody = 1 << 20;  // larger lengths can only be damage

uint32_t Crc(std::string_view body) {
  boost::crc_32_type crc;
  crc.process_bytes(body.data(), body.size());
  return crc.checksum();
}

void PutInt(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutText(std::string& out, std::string_view text, int lengthBytes) {
  PutInt(out, text.size(), lengthBytes);
  out.append(text);
}

// Reads the fields of a body in order; any read past its end marks it bad.
class BodyReader {
 public:
  explicit BodyReader(std::string_view body) : rest_(body) {}
  uint64_t Int(int bytes) {
    if (rest_.size() < static_cast<size_t>(bytes)) return Fail();
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t{static_cast<uint8_t>(rest_[i])} << (8 * i);
    rest_.remove_prefix(bytes);
    return v;
  }
  std::string Text(int lengthBytes) {
    const uint64_t n = Int(lengthBytes);
    if (!ok_ || rest_.size() < n) return Fail(), std::string();
    std::string s(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return s;
  }
  bool Ok() const { return ok_ && rest_.empty(); }

 private:
  uint64_t Fail() {
    ok_ = false;
    return 0;
  }
  std::string_view rest_;
  bool ok_ = true;
};

std::string ErrorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string Encode(const std::string& body) {
  std::string record;
  PutInt(record, body.size(), 4);
  PutInt(record, Crc(body), 4);
  return record + body;
}

std::string AcceptedBody(const JournalEntry& e) {
  std::string body;
  PutInt(body, kAccepted, 1);
  PutInt(body, e.seq, 8);
  PutInt(body, static_cast<uint8_t>(e.peer), 1);
  PutText(body, e.congressId, 2);
  PutText(body, e.agendaId, 2);
  PutText(body, std::string_view(reinterpret_cast<const char*>(e.frame.data()), e.frame.size()), 4);
  return body;
}

std::string DeliveredBody(uint64_t seq) {
  std::string body;
  PutInt(body, kDelivered, 1);
  PutInt(body, seq, 8);
  return body;
}

std::optional<std::string> ReadWhole(const std::filesystem::path& file, std::string* error) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) *error = ErrorText("open");
    return errno == ENOENT ? std::optional<std::string>("") : std::nullopt;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = "not a regular file";
    return std::nullopt;
  }
  std::string data;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) data.append(buf, static_cast<size_t>(n));
  if (n < 0) *error = ErrorText("read");
  ::close(fd);
  return n < 0 ? std::nullopt : std::optional<std::string>(std::move(data));
}

std::string WriteAllAt(int fd, std::string_view data, uint64_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ErrorText("write");
    data.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

}  // namespace

PendingJournal::PendingJournal(std::filesystem::path file, size_t compactBytes)
    : file_(std::move(file)), compactBytes_(compactBytes) {}

PendingJournal::~PendingJournal() {
  if (fd_ >= 0) ::close(fd_);
}

JournalContent PendingJournal::Open() {
  std::lock_guard lock(mu_);
  JournalContent out;
  std::optional<std::string> data = ReadWhole(file_, &out.error);
  if (!data) return out;
  size_t pos = 0;
  while (data->size() - pos >= kHeaderSize) {
    BodyReader header(std::string_view(*data).substr(pos, kHeaderSize));
    const uint64_t length = header.Int(4);
    const uint32_t crc = static_cast<uint32_t>(header.Int(4));
    if (length > kMaxBody || data->size() - pos - kHeaderSize < length) break;
    const std::string_view body = std::string_view(*data).substr(pos + kHeaderSize, length);
    if (Crc(body) != crc) break;
    BodyReader r(body);
    const uint64_t kind = r.Int(1);
    JournalEntry e;
    e.seq = r.Int(8);
    if (kind == kAccepted) {
      e.peer = static_cast<JournalPeer>(r.Int(1));
      e.congressId = r.Text(2);
      e.agendaId = r.Text(2);
      const std::string frame = r.Text(4);
      e.frame.assign(frame.begin(), frame.end());
    }
    if (!r.Ok() || (kind != kAccepted && kind != kDelivered)) break;
    nextSeq_ = std::max(nextSeq_, e.seq + 1);
    if (kind == kAccepted)
      pending_[e.seq] = std::move(e);
    else
      pending_.erase(e.seq);
    pos += kHeaderSize + length;
  }
  size_ = syncedSize_ = pos;
  out.tornBytes = data->size() - pos;
  if (out.tornBytes)
    QLOG_WARN(file_.string(), ": ", out.tornBytes, " bytes of a torn record at the end skipped");
  const auto now = std::chrono::steady_clock::now();
  for (auto& [seq, e] : pending_) {
    e.accepted = now;
    out.pending.push_back(e);
  }
  PublishLocked();
  // Cuts the torn tail off, so that new records follow whole ones.
  if (std::string error = OpenForWriting(); !error.empty()) out.error = error;
  return out;
}

std::string PendingJournal::OpenForWriting() {
  if (fd_ < 0) {
    fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return ErrorText("open");
  }
  struct stat st{};
  if (::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) != size_ && ::ftruncate(fd_, size_) != 0)
    return ErrorText("truncate");
  return {};
}

// A record that could not be written whole is cut off again, so the file
// keeps ending with a whole record and later appends stay readable.
std::string PendingJournal::WriteAtEnd(const std::string& records) {
  if (std::string error = OpenForWriting(); !error.empty()) return error;
  std::string error = WriteAllAt(fd_, records, size_);
  if (!error.empty()) {
    if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
      ::close(fd_);  // opened and cut again by the next write
      fd_ = -1;
    }
    return error;
  }
  size_ += records.size();
  return {};
}

// The sync runs on a duplicate of the descriptor, so the file may be
// compacted (its descriptor closed) meanwhile. Whoever finds no sync running
// syncs everything written so far, also for the appends that wait behind it.
std::string PendingJournal::SyncThrough(std::unique_lock<std::mutex>& lock, uint64_t end) {
  const uint64_t epoch = epoch_;
  while (epoch_ == epoch && syncedSize_ < end) {
    if (syncing_) {
      synced_.wait(lock);
      continue;
    }
    syncing_ = true;
    const uint64_t target = size_;
    const int fd = ::dup(fd_);
    lock.unlock();
    std::string error = fd < 0 ? ErrorText("dup") : ::fdatasync(fd) != 0 ? ErrorText("sync") : std::string();
    if (fd >= 0) ::close(fd);
    lock.lock();
    syncing_ = false;
    if (error.empty() && epoch_ == epoch) syncedSize_ = std::max(syncedSize_, target);
    synced_.notify_all();
    if (!error.empty()) return error;
  }
  return {};  // on disk, or in a file that was rewritten and synced whole since
}

Appended PendingJournal::Append(JournalPeer peer, std::string_view congressId, std::string_view agendaId,
                                std::span<const uint8_t> frame) {
  const JournalPeer peers[] = {peer};
  return Append(peers, congressId, agendaId, frame);
}

Appended PendingJournal::Append(std::span<const JournalPeer> peers, std::string_view congressId,
                                std::string_view agendaId, std::span<const uint8_t> frame) {
  const Written written = Write(peers, congressId, agendaId, frame);
  if (!written.error.empty()) return {0, written.error};
  if (std::string error = Commit(written); !error.empty()) return {0, error};
  return {written.seq, {}};
}

// Entries are pending from their write on, so that emptying the file (nothing
// pending) never cuts off records that wait for their sync.
Written PendingJournal::Write(std::span<const JournalPeer> peers, std::string_view congressId,
                              std::string_view agendaId, std::span<const uint8_t> frame) {
  std::lock_guard lock(mu_);
  const uint64_t first = nextSeq_;
  const auto now = std::chrono::steady_clock::now();
  std::vector<JournalEntry> entries;
  std::string records;
  for (size_t i = 0; i < peers.size(); ++i) {
    entries.push_back({first + i, peers[i], std::string(congressId), std::string(agendaId),
                       {frame.begin(), frame.end()}, now});
    records += Encode(AcceptedBody(entries.back()));
  }
  if (std::string error = WriteAtEnd(records); !error.empty())
    return {.error = file_.filename().string() + ": " + error};
  nextSeq_ += peers.size();
  for (JournalEntry& e : entries) pending_.emplace(e.seq, std::move(e));
  PublishLocked();
  return {.seq = first, .count = peers.size(), .end = size_, .error = {}};
}

// A failed sync leaves the records in the file: after a restart they are sent
// once more, which the receivers apply once.
std::string PendingJournal::Commit(const Written& written) {
  std::unique_lock lock(mu_);
  std::string error = SyncThrough(lock, written.end);
  if (error.empty()) return {};
  for (size_t i = 0; i < written.count; ++i) pending_.erase(written.seq + i);
  PublishLocked();
  return file_.filename().string() + ": " + error;
}

void PendingJournal::Delivered(uint64_t seq) {
  std::lock_guard lock(mu_);
  if (pending_.erase(seq) == 0) return;
  PublishLocked();
  if (pending_.empty() && fd_ >= 0 && ::ftruncate(fd_, 0) == 0) {
    size_ = syncedSize_ = 0;
    ++epoch_;
    return;
  }
  if (std::string error = WriteAtEnd(Encode(DeliveredBody(seq))); !error.empty()) {
    // Harmless for the data (the frame is sent again after a restart); said once per streak.
    if (!noteFailureShown_) QLOG_WARN(file_.string(), ": delivery note not written: ", error);
    noteFailureShown_ = true;
    return;
  }
  noteFailureShown_ = false;
  if (size_ > compactBytes_) CompactLocked();
}

// The pending frames go to a new file that replaces the old one only once it
// is on disk, so a crash in between leaves one of the two whole.
void PendingJournal::CompactLocked() {
  const std::filesystem::path tmp = file_.string() + ".new";
  const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::string data;
  for (const auto& [seq, e] : pending_) data += Encode(AcceptedBody(e));
  std::string error = fd < 0 ? ErrorText("open") : WriteAllAt(fd, data, 0);
  if (error.empty() && ::fdatasync(fd) != 0) error = ErrorText("sync");
  if (error.empty() && ::rename(tmp.c_str(), file_.c_str()) != 0) error = ErrorText("rename");
  if (!error.empty()) {
    QLOG_WARN(file_.string(), ": not compacted: ", error);
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return;
  }
  const int dir = ::open(file_.parent_path().empty() ? "." : file_.parent_path().c_str(), O_RDONLY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  ::close(fd_);
  fd_ = fd;
  size_ = syncedSize_ = data.size();
  ++epoch_;
}

// Sequence numbers grow with time: the first entry is the oldest.
void PendingJournal::PublishLocked() {
  pendingCount_.store(pending_.size(), std::memory_order_relaxed);
  const int64_t oldest = pending_.empty() ? 0 : pending_.begin()->second.accepted.time_since_epoch().count();
  oldestAccepted_.store(oldest, std::memory_order_relaxed);
}

std::optional<std::chrono::steady_clock::time_point> PendingJournal::OldestPending() const {
  const int64_t oldest = oldestAccepted_.load(std::memory_order_relaxed);
  if (oldest == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(oldest));
}

std::vector<JournalEntry> PendingJournal::PendingAfter(JournalPeer peer, uint64_t afterSeq, size_t maxCount) const {
  std::vector<JournalEntry> entries;
  std::lock_guard lock(mu_);
  for (auto it = pending_.upper_bound(afterSeq); it != pending_.end() && entries.size() < maxCount; ++it)
    if (it->second.peer == peer) entries.push_back(it->second);
  return entries;
}

}  // namespace qiv::journal
