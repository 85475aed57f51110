// A throw-away MariaDB server for database tests: its own data directory
// under a temporary folder, a free port on 127.0.0.1 (or the address and
// port of MariaDbOptions), TLS with a self-signed
// CA (plain TCP refused), a "station" user with a password. Started in the
// constructor (throws when it cannot start), stopped in the destructor.
//
// A free port is only free until someone takes it: tests running in parallel
// open listeners on ports of their own all the time. The port is therefore
// picked right before the server starts, and a server that could not bind it
// is started again on another one.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace qiv::test {

struct MariaDbOptions {
  std::string bindAddress = "127.0.0.1";  // also the address the server certificate is made for
  int port = 0;                           // 0: a free port
  std::vector<std::string> commandPrefix;  // run the server through this (e.g. inside a network namespace)
  std::function<int()> pickPort = FreeTcpPort;  // where a free port comes from (port 0)
};

class MariaDb {
 public:
  explicit MariaDb(MariaDbOptions options = {});
  ~MariaDb();
  MariaDb(const MariaDb&) = delete;
  MariaDb& operator=(const MariaDb&) = delete;

  int port() const { return port_; }
  static constexpr const char* kUser = "station";
  static constexpr const char* kPassword = "Pw-for-tests'42";
  // The CA that signed the server's certificate, and one that did not.
  std::filesystem::path CaFile() const { return dir_ / "ca.pem"; }
  std::filesystem::path OtherCaFile() const { return dir_ / "other-ca.pem"; }

  // Runs SQL as the server's root user over the local socket; throws on failure.
  void Execute(const std::string& sql) const;
  // The tab-separated result rows of a query (without the header).
  std::string Query(const std::string& sql) const;
  void ExecuteFile(const std::filesystem::path& file) const;

  // Stops the server (data kept) and starts it again on the same port.
  void Stop();
  void Start();
  // Freezes the server process (SIGSTOP): connections stay open, nothing answers.
  void Pause();
  void Resume();

 private:
  std::string Client() const;
  void Launch();  // one start of the server on port_; throws when it ends or does not answer

  const MariaDbOptions options_;
  TempDir temp_;
  std::filesystem::path dir_;
  int port_ = 0;
  bool started_ = false;
  pid_t pid_ = -1;
};

}  // namespace qiv::test
