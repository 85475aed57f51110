// A small HTTP/1.1 server on 127.0.0.1 for client tests: it records every
// request and answers with what the test's handler returns. One thread,
// one connection at a time, "Connection: close" on every answer.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qiv::test {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string contentType;
  std::string body;
};

struct ScriptedResponse {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

class ScriptedHttpServer {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;
  explicit ScriptedHttpServer(Handler handler);
  ~ScriptedHttpServer();  // stops accepting and joins the thread
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path) const;
  std::vector<RecordedRequest> Requests() const;

 private:
  struct Impl;
  void Serve();

  Handler handler_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace qiv::test
