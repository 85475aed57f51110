// A private network of named hosts for multi-host tests: one network
// namespace per host, each joined by a veth pair to a bridge that lives in a
// namespace of its own, with the addresses SUBNET.1, SUBNET.2, ... (/24) in
// the order the hosts are given. Nothing is created in the test's own
// namespace, so the network reaches no other address. Every name carries a
// prefix unique to this run (with the test's process id); the destructor
// deletes the namespaces, and namespaces left by a test process that no
// longer exists are deleted at the next construction. Needs root.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qiv::test {

class NetNamespaces {
 public:
  // Throws (after removing what it made) when a namespace cannot be set up.
  explicit NetNamespaces(const std::vector<std::string>& hosts, const std::string& subnet = "10.211.0");
  ~NetNamespaces();
  NetNamespaces(const NetNamespaces&) = delete;
  NetNamespaces& operator=(const NetNamespaces&) = delete;

  std::string Namespace(const std::string& host) const;
  std::string Address(const std::string& host) const;
  // The prefix that runs a program inside host's namespace (see ChildOptions).
  std::vector<std::string> Exec(const std::string& host) const;

 private:
  struct Host {
    std::string ns;
    std::string address;
  };
  void AddHost(const std::string& name, size_t index, const std::string& subnet);
  const Host& At(const std::string& host) const;
  void RemoveAll();

  std::string prefix_;
  std::string bridgeNs_;
  std::vector<std::string> created_;  // namespaces, in the order made
  std::map<std::string, Host> hosts_;
};

}  // namespace qiv::test
