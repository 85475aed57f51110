// WebService: the station's HTTP service — one port for the pages, the static
// files under "/webs", the screen request of the meeting-view page and the
// WebSocket route whose connections it hands to the hub.
//
// Threads: a few I/O threads of its own run every connection; the screen
// request (which takes the state lock) runs on a small pool so that I/O never
// waits for the lock. Start binds before it returns; Stop (or the
// destructor) closes the port and joins every thread. The hub must outlive
// the service.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "localcache/LocalCache.h"
#include "web/ClientManager.h"
#include "web/ConnectionLimits.h"
#include "web/ScreenRequests.h"

namespace qiv::web {

// The answer of one of the station's own GET routes (health, metrics, hall).
struct OwnAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
};
// Asked for every GET path the documented routes do not take; none: the path has no route.
// Runs on an I/O thread: it must never wait for the state lock or the network.
using OwnRoutes = std::function<std::optional<OwnAnswer>(std::string_view path)>;

struct WebServiceOptions {
  std::string address = "::";  // every interface, IPv6 and IPv4
  int port = 9999;  // 0: any free port
  std::filesystem::path publicDir;  // served under "/webs"
  int ioThreads = 2;
  size_t bodyLimit = 1u << 20;     // bytes of one request body
  int requestTimeoutSeconds = 30;  // to read one request
  OwnRoutes ownRoutes;
  ConnectionCaps connections;
  ScreenRequestLimits screenRequests;
};

// The default-screen run behind the screen request (the screen engine's TacitScreen).
using TacitScreenRun = std::function<localcache::AnyMap(const localcache::AnyMap& parameters)>;

class WebService {
 public:
  WebService(WebServiceOptions options, ClientManager& hub, TacitScreenRun tacitScreen);
  ~WebService();
  WebService(const WebService&) = delete;
  WebService& operator=(const WebService&) = delete;

  // Binds and starts serving; a port that cannot be served is fatal ("HTTP服务错误").
  void Start();
  int Port() const;
  void Stop();
  // Whether the I/O threads ran a no-op within the limit (the watchdog's sign of life).
  bool Responsive(std::chrono::milliseconds limit);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qiv::web
