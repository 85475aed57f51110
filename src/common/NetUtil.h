// ExternalIP: the station's own IPv4 address, taken from its network interfaces.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qiv {

using IPv4 = std::array<uint8_t, 4>;

struct ExternalIPResult {
  IPv4 ip{};
  std::string error;  // empty: ip holds the address
};

// One address of one interface, as the operating system lists them.
struct InterfaceAddress {
  unsigned index = 0;  // interface index: interfaces are walked in this order
  bool up = false;
  bool loopback = false;
  int family = 0;           // AF_INET, AF_INET6 or other (no address)
  std::vector<uint8_t> ip;  // 4 or 16 bytes
};

// The first IPv4 address (an IPv4-mapped IPv6 address counts) of an interface
// that is up and not loopback, skipping loopback addresses; else the error
// "connected to the network?".
ExternalIPResult PickExternalIP(std::vector<InterfaceAddress> addresses);

// PickExternalIP over this host's interfaces.
ExternalIPResult ExternalIP();

}  // namespace qiv
