/*
 * Finds an IPv4 address for this host among its network interfaces. ExternalIP turns the system's
 * list into plain records and hands them to PickExternalIP, which makes the choice without any
 * system call. The first usable address in interface-index order wins.
 */
#include "common/NetUtil.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace qiv {
namespace {

// The IPv4 bytes of an address, or none for an IPv6 address that is not IPv4-mapped.
std::optional<IPv4> AsIPv4(const InterfaceAddress& a) {
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (a.family == AF_INET && a.ip.size() == 4) return IPv4{a.ip[0], a.ip[1], a.ip[2], a.ip[3]};
  // Ten zero bytes and two 0xff bytes mark an IPv4-mapped address; the IPv4 part is bytes 12 to
  // 15.
  if (a.family == AF_INET6 && a.ip.size() == 16 && std::equal(a.ip.begin(), a.ip.begin() + 12, kMappedPrefix))
    return IPv4{a.ip[12], a.ip[13], a.ip[14], a.ip[15]};
  return std::nullopt;
}

InterfaceAddress FromIfaddr(const ifaddrs& ifa) {
  InterfaceAddress a;
  a.index = ::if_nametoindex(ifa.ifa_name);
  a.up = (ifa.ifa_flags & IFF_UP) != 0;
  a.loopback = (ifa.ifa_flags & IFF_LOOPBACK) != 0;
  // getifaddrs may list an interface without an address; its record keeps family 0 and an empty
  // ip, so AsIPv4 passes it over.
  if (ifa.ifa_addr == nullptr) return a;
  a.family = ifa.ifa_addr->sa_family;
  if (a.family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(ifa.ifa_addr);
    const auto* b = reinterpret_cast<const uint8_t*>(&in->sin_addr);
    a.ip.assign(b, b + 4);
  } else if (a.family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(ifa.ifa_addr);
    const auto* b = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
    a.ip.assign(b, b + 16);
  }
  return a;
}

}  // namespace

ExternalIPResult PickExternalIP(std::vector<InterfaceAddress> addresses) {
  // Stable, so several addresses of one interface keep the order the system listed them in.
  std::stable_sort(addresses.begin(), addresses.end(),
                   [](const InterfaceAddress& a, const InterfaceAddress& b) { return a.index < b.index; });
  for (const InterfaceAddress& a : addresses) {
    if (!a.up || a.loopback) continue;
    const std::optional<IPv4> ip = AsIPv4(a);
    if (!ip || (*ip)[0] == 127) continue;
    return {*ip, {}};
  }
  return {{}, "connected to the network?"};
}

ExternalIPResult ExternalIP() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {{}, std::strerror(errno)};
  // Frees the whole list on every way out, also when push_back throws.
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* p = list; p != nullptr; p = p->ifa_next) addresses.push_back(FromIfaddr(*p));
  return PickExternalIP(std::move(addresses));
}

}  // namespace qiv
