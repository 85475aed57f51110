/*
 * Builds the network by running the ip command once per step. The constructor clears leftovers of
 * dead runs, makes the bridge namespace and then joins the hosts to it in order. Setup steps go
 * through Ip, which throws on failure, while deletions ignore the exit status. Each namespace
 * enters created_ right after it is made, and RemoveAll works from that list, so a half-built
 * network can be undone too.
 */
#include "NetNamespaces.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>

#include "ChildProcess.h"

namespace qiv::test {
namespace {

// RemoveStale reads the process id directly behind this prefix, so RunTag must put nothing between
// them.
constexpr const char* kPrefix = "qivnet";

void Ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProgramResult r = RunProgram(argv);
  if (r.status != 0) {
    std::string command;
    for (const auto& a : argv) command += a + " ";
    throw std::runtime_error("failed: " + command + "\n" + r.errors);
  }
}

// Namespaces of earlier runs whose test process is gone (killed at a time
// limit, say): their names are "qivnet<pid>-<tag>-<host>".
void RemoveStale() {
  std::istringstream list(RunProgram({"ip", "netns", "list"}).output);
  for (std::string line; std::getline(list, line);) {
    // The listing may add an id, as in "qivnet4711-9c3e-bridge (id: 0)"; without a space, find
    // gives npos and the whole line is the name.
    const std::string name = line.substr(0, line.find(' '));
    if (!name.starts_with(kPrefix)) continue;
    // atol stops at the "-": "qivnet4711-9c3e-bridge" gives 4711. A name without digits gives 0,
    // which must not reach kill, where it means the caller's own process group.
    const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + std::char_traits<char>::length(kPrefix)));
    // Signal 0 only tests for existence. EPERM would mean a living process of another user, so
    // only ESRCH counts as gone.
    if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) RunProgram({"ip", "netns", "del", name});
  }
}

std::string RunTag() {
  std::random_device rd;
  std::ostringstream tag;
  // The process id goes in before std::hex, because RemoveStale reads it as decimal. The random
  // part tells apart several networks of one process.
  tag << kPrefix << ::getpid() << "-" << std::hex << (rd() & 0xffffu);
  return tag.str();
}

}  // namespace

NetNamespaces::NetNamespaces(const std::vector<std::string>& hosts, const std::string& subnet) : prefix_(RunTag()) {
  RemoveStale();
  try {
    bridgeNs_ = prefix_ + "-bridge";
    Ip({"netns", "add", bridgeNs_});
    created_.push_back(bridgeNs_);
    Ip({"-n", bridgeNs_, "link", "add", "br0", "type", "bridge"});
    Ip({"-n", bridgeNs_, "link", "set", "br0", "up"});
    for (size_t i = 0; i < hosts.size(); ++i) AddHost(hosts[i], i, subnet);
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the cleanup has to happen
    // here.
    RemoveAll();
    throw;
  }
}

NetNamespaces::~NetNamespaces() { RemoveAll(); }

void NetNamespaces::AddHost(const std::string& name, size_t index, const std::string& subnet) {
  Host host{prefix_ + "-" + name, subnet + "." + std::to_string(index + 1)};
  Ip({"netns", "add", host.ns});
  created_.push_back(host.ns);
  // Both ends are made inside namespaces: the test's own namespace never sees them.
  const std::string port = "p" + std::to_string(index + 1);
  // The bridge ends share one namespace and need distinct names (p1, p2, ...), while each host has
  // its own and can call its end eth0.
  Ip({"-n", bridgeNs_, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", host.ns});
  Ip({"-n", bridgeNs_, "link", "set", port, "master", "br0", "up"});
  Ip({"-n", host.ns, "addr", "add", host.address + "/24", "dev", "eth0"});
  Ip({"-n", host.ns, "link", "set", "eth0", "up"});
  Ip({"-n", host.ns, "link", "set", "lo", "up"});
  hosts_.emplace(name, std::move(host));
}

void NetNamespaces::RemoveAll() {
  // Deleting a namespace takes its end of every veth pair, and with it the pair.
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) RunProgram({"ip", "netns", "del", *it});
  created_.clear();
}

const NetNamespaces::Host& NetNamespaces::At(const std::string& host) const {
  const auto it = hosts_.find(host);
  if (it == hosts_.end()) throw std::out_of_range("no host " + host);
  return it->second;
}

std::string NetNamespaces::Namespace(const std::string& host) const { return At(host).ns; }
std::string NetNamespaces::Address(const std::string& host) const { return At(host).address; }
std::vector<std::string> NetNamespaces::Exec(const std::string& host) const {
  return {"ip", "netns", "exec", At(host).ns};
}

}  // namespace qiv::test
