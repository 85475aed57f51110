/*
 * Fetches a remote folder tree, or tests a login, over one libcurl handle per public call.
 * DownloadDir opens an FtpSession, PlanDir lists the tree into a flat list of jobs, and
 * downloadFile then fetches them one by one, so the total reported as progress is fixed before the
 * first file. Requests go through Perform, which feeds a text or file sink and returns an error
 * text, empty on success. As the steps share the handle, one transfer must end before the next
 * begins. Standard exceptions become error texts in FtpLogin and DownloadDir.
 */
#include "common/Ftp.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "common/Fd.h"
#include "common/Log.h"
#include "common/Out.h"

namespace qiv {
namespace {

// A stalled server must not hold the photo sync for ever.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 60;

// One libcurl handle per download run, so the control connection is reused.
class FtpSession {
 public:
  // Keeps a reference to c, which Url reads for each request, so the connection must outlive the
  // session. The handle stores pointers into this object (error buffer, progress data), so the
  // session must also stay at its address.
  explicit FtpSession(const FtpConnection& c) : conn_(c), curl_(curl_easy_init(), &curl_easy_cleanup) {
    if (!curl_) throw std::runtime_error("curl_easy_init failed");
    CURL* h = curl_.get();
    curl_easy_setopt(h, CURLOPT_USERNAME, c.user.empty() ? "anonymous" : c.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, c.password.c_str());
    // Keeps libcurl from using signals for timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // Together with the next option: less than 1 byte per second for 60 seconds ends the transfer.
    // A slow but moving download has no overall time limit.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
  }

  // A transfer in progress ends as soon as cancelled() says so.
  void SetCancel(std::function<bool()> cancelled) {
    cancelled_ = std::move(cancelled);
    // OnTransferInfo calls cancelled_ without testing it, so it is registered only for a callable
    // function.
    if (!cancelled_) return;
    CURL* h = curl_.get();
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &FtpSession::OnTransferInfo);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    // libcurl leaves the progress callback uncalled unless this is set to 0.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  // The result of the latest Perform; FtpLogin needs it to tell a refused login from a failed
  // connection, which the error text alone does not show.
  CURLcode LastCode() const { return lastCode_; }

  // Runs one request on the path; the sink receives the data. "" or the error.
  template <class Sink>
  std::string Perform(const std::string& path, bool noBody, Sink& sink) {
    CURL* h = curl_.get();
    const std::string url = Url(path);
    // A failure may leave no message in the buffer; without this reset the text of an earlier
    // request could be reported for it.
    errorBuffer_[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, noBody ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Sink::Write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(h);
    lastCode_ = rc;
    if (rc == CURLE_OK) return {};
    return fmt::format("{}: {}", path, errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(rc));
  }

  std::string EntryPath() {
    // The string belongs to the handle, so it is copied on return. It is null until a login has
    // told libcurl the folder.
    const char* dir = nullptr;
    curl_easy_getinfo(curl_.get(), CURLINFO_FTP_ENTRY_PATH, &dir);
    return dir ? dir : "";
  }

 private:
  static int OnTransferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<FtpSession*>(self)->cancelled_() ? 1 : 0;
  }

  // ftp://address:port/ + the path, each segment escaped; a leading "/" stays
  // absolute (%2F) instead of being taken relative to the login folder.
  std::string Url(const std::string& path) const {
    std::string url = "ftp://" + conn_.address + ":" + conn_.port + "/";
    if (!path.empty() && path.front() == '/') url += "%2F";
    bool first = true;
    size_t pos = 0;
    while (pos <= path.size()) {
      // The last segment has no slash after it; min turns npos into the path's end, and pos then
      // passes size and ends the loop.
      const size_t slash = std::min(path.find('/', pos), path.size());
      const std::string segment = path.substr(pos, slash - pos);
      pos = slash + 1;
      // Drops the empty piece before a leading slash and those between doubled slashes, so "//a"
      // and "/a" give the same URL.
      if (segment.empty()) continue;
      std::unique_ptr<char, decltype(&curl_free)> escaped(
          curl_easy_escape(curl_.get(), segment.data(), static_cast<int>(segment.size())), &curl_free);
      if (!escaped) throw std::runtime_error("curl_easy_escape failed");
      if (!first) url += '/';
      url += escaped.get();
      first = false;
    }
    if (!path.empty() && path.back() == '/' && url.back() != '/') url += '/';  // a folder: curl lists it
    return url;
  }

  const FtpConnection& conn_;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  CURLcode lastCode_ = CURLE_OK;
  std::function<bool()> cancelled_;
};

struct TextSink {
  std::string text;
  static size_t Write(char* data, size_t size, size_t n, void* self) {
    static_cast<TextSink*>(self)->text.append(data, size * n);
    return size * n;
  }
};

// Borrows the descriptor; downloadFile opens and closes it.
struct FileSink {
  int fd = -1;
  static size_t Write(char* data, size_t size, size_t n, void* self) {
    // A short count ends the transfer with a write error.
    return WriteAll(static_cast<FileSink*>(self)->fd, {data, size * n}).empty() ? size * n : 0;
  }
};

// The remote file lands in a side file that replaces the local one only when
// the transfer succeeded, so a failed download never destroys a photo that an
// earlier run fetched.
std::string downloadFile(FtpSession& session, const std::string& remote, const std::filesystem::path& local) {
  const std::filesystem::path partial = local.string() + ".part";
  // O_TRUNC discards what an interrupted run may have left in the side file.
  FileSink sink{::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (sink.fd < 0) return fmt::format("open {}: {}", partial.string(), std::strerror(errno));
  std::string err = session.Perform(remote, false, sink);
  // Closing can report a write failure that the writes did not, so it comes before the rename. An
  // earlier transfer error takes precedence over it.
  if (::close(sink.fd) != 0 && err.empty()) err = fmt::format("close {}: {}", partial.string(), std::strerror(errno));
  std::error_code ec;
  if (err.empty()) {
    // The side file lies in the same folder, so the rename replaces the old file in one step.
    std::filesystem::rename(partial, local, ec);
    if (ec) err = fmt::format("rename {}: {}", local.string(), ec.message());
  }
  if (!err.empty()) {
    std::filesystem::remove(partial, ec);
    return err;
  }
  Out(fmt::format("已下载文件: {}\n", remote));
  return {};
}

struct FileJob {
  std::string remote;
  std::filesystem::path local;
};

bool Cancelled(const DownloadObserver& observer) { return observer.cancelled && observer.cancelled(); }

// Lists remoteDir, creates localDir and appends the files of the tree below
// it to jobs, depth first in listing order. Only a failure of this folder's
// own listing or creation is returned; a subfolder's is logged.
std::string PlanDir(FtpSession& session, const std::string& remoteDir, const std::filesystem::path& localDir,
                    int depth, const DownloadObserver& observer, std::vector<FileJob>& jobs) {
  // The listing is held in full before it is parsed, because the recursion below uses the same
  // handle for its own requests.
  TextSink listing;
  // The trailing slash is what makes libcurl list a folder instead of fetching a file.
  const std::string dirPath = remoteDir.empty() || remoteDir.back() == '/' ? remoteDir : remoteDir + "/";
  if (std::string err = session.Perform(dirPath, false, listing); !err.empty()) return err;

  std::error_code ec;
  std::filesystem::create_directories(localDir, ec);
  if (ec) return fmt::format("mkdir {}: {}", localDir.string(), ec.message());

  size_t pos = 0;
  while (pos < listing.text.size() && !Cancelled(observer)) {
    const size_t nl = std::min(listing.text.find('\n', pos), listing.text.size());
    const std::optional<FtpListEntry> entry = ParseFtpListLine(std::string_view(listing.text).substr(pos, nl - pos));
    pos = nl + 1;
    if (!entry || entry->kind == FtpListEntry::Kind::Other) continue;
    const std::string remote = remoteDir + "/" + entry->name;
    if (!IsPlainEntryName(entry->name)) {
      QLOG_INFO(fmt::format("跳过不是普通名称的条目: {}\n", remote));
      continue;
    }
    // The name check must come first: joining an absolute name would discard localDir altogether.
    const std::filesystem::path local = localDir / entry->name;
    if (entry->kind == FtpListEntry::Kind::File) {
      jobs.push_back({remote, local});
    } else if (depth >= kMaxFtpFolderDepth) {
      QLOG_INFO(fmt::format("跳过过深的文件夹: {}\n", remote));
    } else if (std::string err = PlanDir(session, remote, local, depth + 1, observer, jobs); !err.empty()) {
      QLOG_INFO(fmt::format("下载文件夹失败: {}\n", err));
    }
  }
  return {};
}

std::string DownloadDirWith(FtpSession& session, const std::string& remoteDir, const std::filesystem::path& localDir,
                            const DownloadObserver& observer) {
  std::vector<FileJob> jobs;
  if (std::string err = PlanDir(session, remoteDir, localDir, 0, observer, jobs); !err.empty()) return err;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (Cancelled(observer)) return kDownloadCancelled;
    if (std::string err = downloadFile(session, jobs[i].remote, jobs[i].local); !err.empty())
      QLOG_INFO(fmt::format("下载文件失败: {}\n", err));
    // Counts files tried, not files saved: if the second of three fails, the calls are still 1/3,
    // 2/3, 3/3.
    if (observer.progress) observer.progress(i + 1, jobs.size());
  }
  // Catches a cancel during the last file, after which the loop does not ask again.
  return Cancelled(observer) ? kDownloadCancelled : "";
}

}  // namespace

std::optional<FtpListEntry> ParseFtpListLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // Eight fields (mode, links, owner, group, size, month, day, time or year), then the name.
  size_t pos = 0;
  // Leaves pos at the space after the eighth field. A line such as "total 12" runs out of fields
  // and gives none.
  for (int field = 0; field < 8; ++field) {
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos) return std::nullopt;
    pos = line.find(' ', pos);
    if (pos == std::string_view::npos) return std::nullopt;
  }
  pos = line.find_first_not_of(' ', pos);
  if (pos == std::string_view::npos) return std::nullopt;
  FtpListEntry e;
  // Takes the rest of the line, so spaces inside a name survive: "... 08:30 a b.jpg" gives "a
  // b.jpg".
  e.name = std::string(line.substr(pos));
  if (e.name == "." || e.name == "..") return std::nullopt;
  // The first letter of the mode decides; a symbolic link ("l") becomes Other, which PlanDir
  // skips.
  e.kind = line.front() == 'd'   ? FtpListEntry::Kind::Directory
           : line.front() == '-' ? FtpListEntry::Kind::File
                                 : FtpListEntry::Kind::Other;
  return e;
}

bool IsPlainEntryName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

FtpLoginResult FtpLogin(const FtpConnection& c) {
  using Failure = FtpLoginResult::Failure;
  try {
    FtpSession session(c);
    TextSink none;
    FtpLoginResult r;
    // The empty path without a body logs in but transfers no listing.
    r.error = session.Perform("", true, none);
    if (!r.error.empty()) {
      r.failed = session.LastCode() == CURLE_LOGIN_DENIED ? Failure::Login : Failure::Connect;
      return r;
    }
    r.currentDir = session.EntryPath();
    if (r.currentDir.empty()) {
      r.failed = Failure::CurrentDir;
      r.error = "the server did not name the current folder";
    }
    return r;
  } catch (const std::exception& e) {
    return {Failure::Connect, {}, e.what()};
  }
}

std::string DownloadDir(const FtpConnection& c, const std::string& remoteDir, const std::filesystem::path& localDir,
                        const DownloadObserver& observer) {
  try {
    FtpSession session(c);
    // Covers the time inside a transfer; DownloadDirWith and PlanDir ask the observer themselves
    // between steps.
    session.SetCancel(observer.cancelled);
    return DownloadDirWith(session, remoteDir, localDir, observer);
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace qiv
