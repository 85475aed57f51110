// A real vsftpd for tests: anonymous, read-only, serving a folder of the test's
// own on a free loopback port. Runs in the foreground in a process group of its
// own; the destructor ends that group and waits for it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace qiv::test {

class Vsftpd {
 public:
  // Starts /usr/sbin/vsftpd and waits until it greets; throws with the reason
  // when it is missing or does not come up (a test must fail, never skip).
  Vsftpd();
  ~Vsftpd();
  Vsftpd(const Vsftpd&) = delete;
  Vsftpd& operator=(const Vsftpd&) = delete;

  int port() const { return port_; }
  // The anonymous root: files written here are what the server lists and serves.
  const std::filesystem::path& root() const { return root_; }

 private:
  void Start(const std::filesystem::path& emptyDir);
  void WaitForGreeting();
  void Stop();

  TempDir dir_;
  std::filesystem::path root_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace qiv::test
