// Text messages a meeting-view client sends over its WebSocket: one message
// per input on a fresh connection, then the closing handshake.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "WebFixture.h"

namespace {

constexpr std::string_view kUpgrade =
    "GET /vhwcapi/v1/websocket/ccuwebsocket?roomid=1&userid=fuzz HTTP/1.1\r\n"
    "Host: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// One masked client frame (a client must mask; the key is fixed).
std::string ClientFrame(uint8_t opcode, std::string_view payload) {
  std::string f;
  f += static_cast<char>(0x80 | opcode);
  const uint64_t n = payload.size();
  if (n < 126) {
    f += static_cast<char>(0x80 | n);
  } else if (n <= 0xFFFF) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((n >> shift) & 0xFF);
  }
  constexpr char kMask[4] = {0x12, 0x34, 0x56, 0x78};
  f.append(kMask, 4);
  for (size_t i = 0; i < n; ++i) f += static_cast<char>(payload[i] ^ kMask[i % 4]);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qiv::fuzz;
  const int fd = Connect();
  SendAll(fd, kUpgrade);
  const std::string header = ReadUntil(fd, "\r\n\r\n");
  if (!header.starts_with("HTTP/1.1 101")) {  // the upgrade itself must work
    const int err = errno;
    std::fprintf(stderr, "upgrade answered with %zu bytes (errno %d): %s\n", header.size(), err, header.c_str());
    __builtin_trap();
  }
  SendAll(fd, ClientFrame(0x1, {reinterpret_cast<const char*>(data), size}));
  SendAll(fd, ClientFrame(0x8, "\x03\xe8"));  // close, 1000
  (void)ReadUntil(fd, {});  // the answers, the close reply, then the end of the connection
  ::close(fd);
  return 0;
}
