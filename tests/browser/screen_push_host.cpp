// The station's web service and WebSocket hub in a small process of their own,
// driven line by line on standard input by the browser tests:
//
//   push <TAB> userid <TAB> json   push the screen record to the clients of userid
//   tacit <TAB> userid <TAB> json  the record that a screen request pushes from now on
//   restart                        stop the web service and start it again on the same port
//   clients                        print the ids of the connected clients
//
// Prints "port N" once it serves, and "ok" (or "error ...") after each command.
// A screen request pushes the "tacit" record, as the station's default-screen
// run does. Usage: qiv-screen-push-host PUBLIC_DIR
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "localcache/LocalCache.h"
#include "web/ClientManager.h"
#include "web/WebService.h"

namespace {

using qiv::localcache::AnyMap;
using qiv::web::ClientManager;
using qiv::web::WebService;
using qiv::web::WebServiceOptions;

struct TacitRecord {
  std::mutex mu;
  std::string userid;
  AnyMap record;
};

std::unique_ptr<WebService> StartService(const WebServiceOptions& options, ClientManager& hub, TacitRecord& tacit) {
  auto service = std::make_unique<WebService>(options, hub, [&hub, &tacit](const AnyMap&) {
    std::string userid;
    AnyMap record;
    {
      std::lock_guard lock(tacit.mu);
      userid = tacit.userid;
      record = tacit.record;
    }
    if (!userid.empty()) hub.ServerSendHTMLScreenDataChange(record, userid);
    return AnyMap::object();
  });
  service->Start();
  return service;
}

std::string Field(std::istringstream& in) {
  std::string f;
  std::getline(in, f, '\t');
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " PUBLIC_DIR\n";
    return 2;
  }
  WebServiceOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  options.publicDir = argv[1];

  ClientManager hub;
  hub.Start();
  TacitRecord tacit;
  auto service = StartService(options, hub, tacit);
  options.port = service->Port();
  std::cout << "port " << options.port << std::endl;

  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    const std::string command = Field(in);
    try {
      if (command == "push") {
        const std::string userid = Field(in);
        hub.ServerSendHTMLScreenDataChange(AnyMap::parse(Field(in)), userid);
      } else if (command == "tacit") {
        const std::string userid = Field(in);
        AnyMap record = AnyMap::parse(Field(in));
        std::lock_guard lock(tacit.mu);
        tacit.userid = userid;
        tacit.record = std::move(record);
      } else if (command == "restart") {
        service->Stop();
        service.reset();
        service = StartService(options, hub, tacit);
      } else if (command == "clients") {
        for (const auto& id : hub.ClientIds()) std::cout << "client " << id << '\n';
      } else {
        std::cout << "error unknown command " << command << std::endl;
        continue;
      }
      std::cout << "ok" << std::endl;
    } catch (const std::exception& e) {
      std::cout << "error " << e.what() << std::endl;
    }
  }
  service->Stop();
  hub.Stop();
  return 0;
}
