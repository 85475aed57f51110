/*
 * Opens the service's listening socket, dual-stack for all interfaces or bound to one address, and
 * normalises how addresses are written. Failures come back through the error code.
 */
#include "web/Listener.h"

#include <fmt/format.h>

#include <boost/asio/ip/v6_only.hpp>

namespace qiv::web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

bool IsAllInterfaces(const std::string& address) { return address.empty() || address == kAllInterfaces; }

void Listen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, bool dualStack, boost::system::error_code& ec) {
  acceptor.open(endpoint.protocol(), ec);
  // Has to be set before bind; the system's default may be IPv6 only.
  if (!ec && dualStack) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Leaves the acceptor closed after a failure, so it can be opened again. The separate code keeps
  // the first error for the caller.
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
}

}  // namespace

void OpenListener(tcp::acceptor& acceptor, const std::string& address, unsigned short port,
                  boost::system::error_code& ec) {
  if (!IsAllInterfaces(address)) {
    // Takes a numeric address only; a host name fails here, before the acceptor is opened.
    const auto ip = asio::ip::make_address(address, ec);
    if (!ec) Listen(acceptor, tcp::endpoint(ip, port), false, ec);
    return;
  }
  Listen(acceptor, tcp::endpoint(tcp::v6(), port), true, ec);
  // Only a kernel without IPv6 refuses the socket itself; any other failure (a taken port) stands.
  if (ec == asio::error::address_family_not_supported) Listen(acceptor, tcp::endpoint(tcp::v4(), port), false, ec);
}

std::string ListenerName(const std::string& address, int port) {
  return fmt::format("{}:{}", IsAllInterfaces(address) ? "" : address, port);
}

asio::ip::address PeerAddress(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) return address.to_v6().to_v4();
  return address;
}

}  // namespace qiv::web
