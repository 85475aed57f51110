// DownloadDir against a server whose listings are hostile: names that would
// lead out of the local folder, and a folder that lists itself. A small
// scripted FTP server on loopback plays that server (vsftpd cannot list such
// names); every file stays inside the local folder and the walk ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "common/Ftp.h"

namespace qiv {
namespace {

// One control connection at a time; a passive data connection per transfer.
// Every folder lists `listing`; RETR of "a..jpg" sends "safe", of anything
// else fails.
class ScriptedFtpServer {
 public:
  explicit ScriptedFtpServer(std::string listing) : listing_(std::move(listing)) {
    control_ = Listen(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedFtpServer() {
    stop_ = true;
    ::shutdown(control_, SHUT_RDWR);
    ::close(control_);
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<std::string> Retrieved() {
    std::lock_guard lock(mu_);
    return retrieved_;
  }

 private:
  static int Listen(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0) throw std::runtime_error("listen");
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
  }

  static void Send(int fd, const std::string& text) { (void)!::write(fd, text.data(), text.size()); }

  // Accepts the data connection of a transfer, sends content and closes it.
  void Transfer(int& data, int control, const std::string& content) {
    Send(control, "150 here it comes\r\n");
    const int conn = ::accept(data, nullptr, nullptr);
    if (conn >= 0) {
      Send(conn, content);
      ::close(conn);
    }
    ::close(data);
    data = -1;
    Send(control, "226 done\r\n");
  }

  void Serve() {
    while (!stop_) {
      const int conn = ::accept(control_, nullptr, nullptr);
      if (conn < 0) return;
      Session(conn);
      ::close(conn);
    }
  }

  void Session(int conn) {
    Send(conn, "220 scripted\r\n");
    int data = -1;
    std::string pending;
    char buf[512];
    for (;;) {
      const size_t nl = pending.find("\r\n");
      if (nl == std::string::npos) {
        const ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        continue;
      }
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 2);
      const std::string verb = line.substr(0, line.find(' '));
      const std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
      if (verb == "USER") {
        Send(conn, "331 password\r\n");
      } else if (verb == "PASS") {
        Send(conn, "230 in\r\n");
      } else if (verb == "PWD") {
        Send(conn, "257 \"/\"\r\n");
      } else if (verb == "EPSV") {
        int port = 0;
        data = Listen(&port);
        Send(conn, "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n");
      } else if (verb == "SIZE") {
        Send(conn, arg == "a..jpg" ? "213 4\r\n" : "550 no such file\r\n");
      } else if (verb == "LIST") {
        Transfer(data, conn, listing_);
      } else if (verb == "RETR") {
        {
          std::lock_guard lock(mu_);
          retrieved_.push_back(arg);
        }
        if (arg == "a..jpg") {
          Transfer(data, conn, "safe");
        } else {
          Send(conn, "550 no such file\r\n");
        }
      } else if (verb == "QUIT") {
        Send(conn, "221 bye\r\n");
        break;
      } else {
        Send(conn, "250 ok\r\n");  // CWD, TYPE and the like
      }
    }
    if (data >= 0) ::close(data);
  }

  const std::string listing_;
  int control_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> retrieved_;
  std::thread thread_;
};

std::string Line(char kind, const std::string& name) {
  return std::string(1, kind) + "rwxr-xr-x 1 ftp ftp 4 Mar 05 08:30 " + name + "\r\n";
}

TEST(FtpHostileListing, EveryFileStaysInsideTheLocalFolderAndTheWalkEnds) {
  const std::string listing = Line('-', "../x") + Line('-', "..\\y") + Line('-', "/tmp/qiv-ftp-escape") +
                              Line('d', "..") + Line('d', "../up") + Line('-', "a..jpg") + Line('d', "loop");
  ScriptedFtpServer server(listing);
  test::TempDir dir;
  const std::filesystem::path local = dir / "inner" / "PersonImage";
  EXPECT_EQ(DownloadDir({"127.0.0.1", std::to_string(server.port()), "anonymous", ""}, "/photos", local), "");

  // Only the plain name was fetched, once per folder level.
  for (const std::string& name : server.Retrieved()) EXPECT_EQ(name, "a..jpg");
  EXPECT_EQ(server.Retrieved().size(), static_cast<size_t>(kMaxFtpFolderDepth + 1));
  EXPECT_EQ(test::ReadFile(local / "a..jpg"), "safe");
  EXPECT_FALSE(std::filesystem::exists(dir / "inner" / "x"));
  EXPECT_FALSE(std::filesystem::exists(dir / "inner" / "up"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/qiv-ftp-escape"));
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string path = e.path().string();
    const bool aboveLocal = local.string().rfind(path, 0) == 0;
    EXPECT_TRUE(aboveLocal || path.rfind(local.string() + "/", 0) == 0) << path << " is outside the local folder";
  }

  // The self-listing folder is followed kMaxFtpFolderDepth levels down, no further.
  std::filesystem::path deepest = local;
  for (int i = 0; i < kMaxFtpFolderDepth; ++i) deepest /= "loop";
  EXPECT_TRUE(std::filesystem::exists(deepest / "a..jpg"));
  EXPECT_FALSE(std::filesystem::exists(deepest / "loop"));
}

TEST(FtpHostileListing, PlainEntryNames) {
  for (const char* name : {"a.jpg", "a..jpg", "张三.jpg", "...", ".hidden"}) EXPECT_TRUE(IsPlainEntryName(name)) << name;
  for (const char* name : {"", ".", "..", "../x", "a/b", "/abs", "..\\y", "a\\b"})
    EXPECT_FALSE(IsPlainEntryName(name)) << name;
}

}  // namespace
}  // namespace qiv
