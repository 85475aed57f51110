// Gate link frames: 7E, command, parameter, 16-bit length (high byte first),
// data, 16-bit check (low byte first). Pure functions over bytes; no I/O.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qiv::gatelink {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

constexpr uint8_t kFrameFlag = 0x7E;
constexpr size_t kFrameHeaderSize = 5;
constexpr size_t kFrameOverhead = 7;  // header + two check bytes

// Gate link command codes the station builds or acts on.
enum GateCmd : uint8_t {
  kCmdCheckInStart = 48,
  kCmdPersonCheck = 49,
  kCmdCounts = 50,
  kCmdCloseDoor = 51,
  kCmdRelayedChecks = 52,
  kCmdCongressStatus = 53,
  kCmdStopAgenda = 56,
  kCmdAccepted = 57,
  kCmdCongress = 113,
};
constexpr uint8_t kConstCheckIn = 2;
constexpr uint8_t kConstCheckOut = 3;

// The two check bytes (low byte first) of the given bytes.
std::array<uint8_t, 2> CRCCheck12(ByteView bytes);
// Writes the check of all bytes but the last two into the last two; frames are
// built with two zero bytes at the end for it. Shorter input is returned unchanged.
Bytes FullCheckSum(Bytes frame);
// True when the last two bytes are the check of the bytes before them.
bool FrameCheckOk(ByteView frame);

// n + 7 bytes: header, data at offset 5, two zero check bytes (not yet filled).
// The length bytes hold n / 256 and n % 256, each cut to 8 bits.
Bytes MakeFrame(uint8_t cmd, uint8_t cnst, ByteView data);
Bytes MakeFrame(uint8_t cmd, uint8_t cnst, std::string_view data);

// UTF-8 text in GBK; none when the text cannot be converted.
std::optional<std::string> UTF8GBK(std::string_view utf8);
// UTF-8 form of GBK text; bytes that are not valid GBK are kept as they are
// (ASCII, the common case, is unchanged).
std::string GBKToUTF8(ByteView gbk);

}  // namespace qiv::gatelink
