// One web service with its hub on loopback for a fuzz target's whole run,
// and a blocking exchange of raw bytes with it.
#pragma once

#include <string>
#include <string_view>

namespace qiv::fuzz {

// The port of the running service (started on first use).
int WebPort();

// A new connection to the service (a blocking socket with time limits).
int Connect();
// Sends what the service takes (it may close early, a refused request).
void SendAll(int fd, std::string_view bytes);
// Reads until the service has sent `end` (an answer's header) or closed.
// The service must answer within a few seconds: a hang is a fault (trap).
std::string ReadUntil(int fd, std::string_view end);
// Sends the bytes on a new connection, ends the sending side and reads until
// the service closes.
std::string Exchange(std::string_view bytes);

}  // namespace qiv::fuzz
