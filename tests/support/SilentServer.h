// A TCP listener on 127.0.0.1 that never answers: connections complete in the
// kernel's backlog and then hear nothing, like a server that accepts and hangs.
// Destroying it resets the waiting connections.
#pragma once

namespace qiv::test {

class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace qiv::test
