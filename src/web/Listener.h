// Where the web service listens, and how its peers' addresses are written.
// "All interfaces" is one dual-stack socket: IPv6 peers and IPv4 peers (as
// v4-mapped addresses) alike, so the page is reachable as
// http://127.0.0.1:9999/ and http://[::1]:9999/. A host without IPv6 gets the
// IPv4 interfaces alone.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <string>

namespace qiv::web {

// The address that means every interface.
inline constexpr const char* kAllInterfaces = "::";

// Opens, binds and listens: "::" (or an empty text) is every interface of
// both families, any other text that one address.
void OpenListener(boost::asio::ip::tcp::acceptor& acceptor, const std::string& address, unsigned short port,
                  boost::system::error_code& ec);

// The listening address as the failure text names it: ":9999" for every interface.
std::string ListenerName(const std::string& address, int port);

// An IPv4 peer of a dual-stack socket as an IPv4 address (127.0.0.1, not ::ffff:127.0.0.1).
boost::asio::ip::address PeerAddress(const boost::asio::ip::address& address);

}  // namespace qiv::web
