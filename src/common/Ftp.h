// FTP download of the attendee photos (libcurl): a recursive copy of a remote
// directory. Runs on the caller's thread; keeps no state between calls.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qiv {

// Where and as whom to reach the FTP server. The password is only handed to
// the FTP client; it never appears in a log line, an error text or a URL.
struct FtpConnection {
  std::string address;
  std::string port;
  std::string user;
  std::string password;
};

// One line of a LIST answer ("drwxr-xr-x 2 ftp ftp 4096 Mar 05 08:30 name").
struct FtpListEntry {
  enum class Kind { File, Directory, Other };
  Kind kind = Kind::Other;
  std::string name;
};

// The entry a LIST line describes, or none for a line of another form.
std::optional<FtpListEntry> ParseFtpListLine(std::string_view line);

struct FtpLoginResult {
  // The step that failed: reaching the server, logging in, or learning the current folder.
  enum class Failure { None, Connect, Login, CurrentDir };
  Failure failed = Failure::None;
  std::string currentDir;  // the folder the server puts the user in after login
  std::string error;       // empty: logged in
};

// Connects and logs in, and asks for the current folder.
FtpLoginResult FtpLogin(const FtpConnection& c);

// A listed name that may be joined to a local folder: one plain path segment
// (no "/", no backslash, not "." or ".."). Anything else would let the
// server's listing write outside the folder.
bool IsPlainEntryName(std::string_view name);

// Folders deeper than this below the remote folder are not copied: a server
// whose listing loops (a folder listing itself) must not recurse for ever.
inline constexpr int kMaxFtpFolderDepth = 16;

// Optional watcher of a download run. progress(done, total) follows each
// file (total = the files found in the whole tree); cancelled() is asked
// between files and during transfers, and true ends the run early.
struct DownloadObserver {
  std::function<void(size_t done, size_t total)> progress;
  std::function<bool()> cancelled;
};

// Copies remoteDir with its subfolders into localDir: the whole tree is listed
// first, then the files are fetched. An entry that fails is logged at info
// level and skipped, and so is a name that is not a plain entry name or a
// folder below kMaxFtpFolderDepth; only a failure to list remoteDir or to
// create localDir is returned ("" when none; a cancelled run returns
// kDownloadCancelled). Prints "已下载文件: <remote path>" for each file downloaded.
inline constexpr const char* kDownloadCancelled = "cancelled";
std::string DownloadDir(const FtpConnection& c, const std::string& remoteDir, const std::filesystem::path& localDir,
                        const DownloadObserver& observer = {});

}  // namespace qiv
