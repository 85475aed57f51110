// What a gate packet asks of this station, decoded from its command byte, the
// low byte of its Const and its data text: commands a client gate receives
// from its server gate, and check-ins a server gate receives from its client
// gates. Anything else decodes to nothing (std::monostate) and is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "device/QIVDevice.h"

namespace qiv::gatelink {

// From the server gate.
struct CheckInStart {};
struct ArriveCounts {
  std::vector<std::string> parts;  // the data's "|" parts, all shown
  bool complete = false;           // three parts or more: arrived and absent are the second and third
  int64_t arrive = 0, absent = 0;  // decimal, 0 for anything else
};
struct CloseDoor {};
struct RelayedChecks {
  bool checkIn = true;
  std::vector<std::string> ids;  // the data's non-empty "|" parts
};
struct StopAgenda {};
struct Congress {
  bool start = true;  // else the congress stops
  std::string agId;   // the data text as sent ("agenda" or "agenda|servers")
  std::string serverIp;
};
using ServerGateCommand =
    std::variant<std::monostate, CheckInStart, ArriveCounts, CloseDoor, RelayedChecks, StopAgenda, Congress>;
ServerGateCommand DecodeServerGateCommand(const device::SeatChangeEventArg& packet);

// From a client gate.
struct PersonCheck {
  bool checkIn = true;
  std::string apId;
  std::string from;  // the client gate's address
};
struct CongressStatusRequest {
  std::string from;
};
using ClientGateCommand = std::variant<std::monostate, PersonCheck, CongressStatusRequest>;
ClientGateCommand DecodeClientGateCommand(const device::SeatChangeEventArg& packet);

}  // namespace qiv::gatelink
