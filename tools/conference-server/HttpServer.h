// ConferenceHttpServer: serves the API routes over HTTP/1.1 (Boost.Beast).
// Its own io_context runs on a few threads; each connection is a session
// with a read deadline and a body limit. Stop() (or the destructor) closes
// the listener and joins the threads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ApiHandler.h"
#include "ConferenceState.h"

namespace qiv::confserver {

struct HttpServerLimits {
  std::size_t bodyLimit = 1 << 20;  // bytes of one request body
  int readTimeoutSeconds = 30;
  int threads = 2;
};

// Answers the paths under "/admin/". Only requests from a loopback address
// reach it: the admin routes steer the gates.
using AdminRoute = std::function<ApiAnswer(std::string_view method, std::string_view target, std::string_view body)>;

class ConferenceHttpServer {
 public:
  // Binds address:port (port 0: any free port) and starts serving; throws
  // boost::system::system_error when the port cannot be served.
  ConferenceHttpServer(ConferenceState& state, const std::string& address, int port, HttpServerLimits limits = {},
                       AdminRoute admin = {});
  ~ConferenceHttpServer();
  ConferenceHttpServer(const ConferenceHttpServer&) = delete;
  ConferenceHttpServer& operator=(const ConferenceHttpServer&) = delete;

  int Port() const { return port_; }
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace qiv::confserver
