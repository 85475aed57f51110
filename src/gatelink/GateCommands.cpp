/*
 * Maps a packet to a variant by its command, then by the low byte of Value_ExtraInt and the text
 * where the command needs them. The decoders keep no state. Unknown commands and kinds return the
 * empty variant, while counts with too few parts still come back, with complete false.
 */
#include "gatelink/GateCommands.h"

#include <charconv>

#include "common/Strings.h"
#include "gatelink/GateFrame.h"

namespace qiv::gatelink {
namespace {

int64_t LowByte(int64_t v) { return v & 0xFF; }

// A decimal integer, or 0 for anything else.
int64_t DecimalOrZero(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be read: 12x, an empty text or an overflowing number gives 0, while -5
  // gives -5.
  return ec == std::errc() && ptr == end ? value : 0;
}

ArriveCounts Counts(const std::string& data) {
  ArriveCounts c{Split(data, '|')};
  // a|12|3 gives arrive 12 and absent 3; a|12 leaves both at 0.
  if (c.parts.size() >= 3) {
    c.complete = true;
    c.arrive = DecimalOrZero(c.parts[1]);
    c.absent = DecimalOrZero(c.parts[2]);
  }
  return c;
}

ServerGateCommand Relayed(const device::SeatChangeEventArg& packet) {
  const int64_t kind = LowByte(packet.Value_ExtraInt);
  if (kind != 0 && kind != 1) return {};
  RelayedChecks r{kind == 0, {}};
  // IdListFrames writes a | before the first id too, so |7|9 must yield 7 and 9 without an empty
  // id in front.
  for (std::string& id : Split(packet.Value_ExtraStr, '|'))
    if (!id.empty()) r.ids.push_back(std::move(id));
  return r;
}

ServerGateCommand CongressOf(const device::SeatChangeEventArg& packet) {
  const int64_t kind = LowByte(packet.Value_ExtraInt);
  if (kind != 0 && kind != 1) return {};
  return Congress{kind == 0, packet.Value_ExtraStr, packet.IPAddress};
}

}  // namespace

ServerGateCommand DecodeServerGateCommand(const device::SeatChangeEventArg& packet) {
  switch (packet.CMD) {
    case kCmdCheckInStart:
      return CheckInStart{};
    case kCmdCounts:
      return Counts(packet.Value_ExtraStr);
    case kCmdCloseDoor:
      return CloseDoor{};
    case kCmdRelayedChecks:
      return Relayed(packet);
    case kCmdStopAgenda:
      return StopAgenda{};
    case kCmdCongress:
      return CongressOf(packet);
    default:
      return {};
  }
}

ClientGateCommand DecodeClientGateCommand(const device::SeatChangeEventArg& packet) {
  // Tested first, as a status request needs neither text nor kind.
  if (packet.CMD == kCmdCongressStatus) return CongressStatusRequest{packet.IPAddress};
  if (packet.CMD != kCmdPersonCheck || packet.Value_ExtraStr.empty()) return {};
  const int64_t kind = LowByte(packet.Value_ExtraInt);
  if (kind != kConstCheckIn && kind != kConstCheckOut) return {};
  return PersonCheck{kind == kConstCheckIn, packet.Value_ExtraStr, packet.IPAddress};
}

}  // namespace qiv::gatelink
