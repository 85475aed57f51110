// FTP download of the attendee photos (libcurl): a recursive copy of a remote
// directory. Runs on the caller's thread; keeps no state between calls.
#pragma once

#include <filesystem>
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
  std::string currentDir;  // the folder the server puts the user in after login
  std::string error;       // empty: logged in
};

// Connects and logs in, and asks for the current folder.
FtpLoginResult FtpLogin(const FtpConnection& c);

// Copies remoteDir with all its subdirectories into localDir. An entry that
// fails is logged at info level and skipped; only a failure to list remoteDir
// or to create localDir is returned ("" when none). Prints "已下载文件: <remote
// path>" for each file downloaded.
std::string DownloadDir(const FtpConnection& c, const std::string& remoteDir, const std::filesystem::path& localDir);

}  // namespace qiv
