#include "door/DoorFrames.h"

#include <algorithm>

namespace qiv::door {

namespace {
constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr size_t kMinFrame = 6;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

Bytes CommandFrame(uint8_t cmd, uint8_t param) { return {kFlag, cmd, param, 0x00, 0x00, kFlag}; }
Bytes InitDoorFrame() { return CommandFrame(kCmdInit, 0x00); }
Bytes DownLoadEStatusFrame(uint8_t eStatus) { return CommandFrame(kCmdLoadStatus, eStatus); }
Bytes SendBeepFrame(uint8_t bBeeps) { return CommandFrame(kCmdBeep, bBeeps); }
Bytes HeartBeatFrame() { return {0x1B, 0x00, 0x05, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0xCA, 0x79}; }

Bytes CardFrame(uint8_t direction, std::span<const uint8_t> cardBytes) {
  Bytes f{kFlag, kCmdCard, direction};
  f.insert(f.end(), cardBytes.begin(), cardBytes.end());
  f.push_back(kFlag);
  return f;
}
Bytes PassFrame(uint8_t direction) { return CommandFrame(kCmdPass, direction); }
Bytes StatusFrame(uint8_t status) { return CommandFrame(kCmdStatus, status); }

std::vector<Bytes> CutFrames(std::span<const uint8_t> buffer, size_t* rest) {
  std::vector<Bytes> frames;
  size_t start = 0;
  for (size_t i = 0; i < buffer.size(); ++i) {
    // A flag right at the start, or within 5 bytes of it, opens a frame or
    // belongs to its contents.
    if (buffer[i] == kFlag && i - start >= 5) {
      frames.emplace_back(buffer.begin() + start, buffer.begin() + i + 1);
      start = i + 1;
    }
  }
  if (rest != nullptr) *rest = start;
  return frames;
}

bool IsValidFrame(std::span<const uint8_t> frame) {
  return frame.size() >= kMinFrame && frame.front() == kFlag && frame.back() == kFlag;
}

bool EqualsByteArray(std::span<const uint8_t> sorBuf, std::span<const uint8_t> argBuf) {
  return std::ranges::equal(sorBuf, argBuf);
}

std::string HexText(std::span<const uint8_t> bytes) {
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s += kLowerDigits[b >> 4];
    s += kLowerDigits[b & 0x0F];
  }
  return s;
}

std::string SpacedHex(std::span<const uint8_t> bytes) {
  std::string s;
  for (uint8_t b : bytes) {
    if (!s.empty()) s += ' ';
    s += kUpperDigits[b >> 4];
    s += kUpperDigits[b & 0x0F];
  }
  return s;
}

std::optional<Bytes> ParseHex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    if (c == ' ' && high < 0) continue;
    int v = HexValue(c);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

std::string CardNumberText(std::span<const uint8_t> frame) {
  return frame.size() > 3 ? HexText(frame.subspan(3)) : std::string();
}

std::vector<Bytes> ReadAssembler::Feed(std::span<const uint8_t> read) {
  if (tmpRecDataBuffer.empty() && read.size() < kProcessMin) {
    tmpRecDataBuffer.assign(read.begin(), read.end());
    return {};
  }
  Bytes buffer = std::move(tmpRecDataBuffer);
  tmpRecDataBuffer.clear();
  buffer.insert(buffer.end(), read.begin(), read.end());
  size_t rest = 0;
  std::vector<Bytes> frames = CutFrames(buffer, &rest);
  if (rest < buffer.size() && buffer[rest] == kFlag && buffer.size() - rest <= kCarryCap)
    tmpRecDataBuffer.assign(buffer.begin() + rest, buffer.end());
  return frames;
}

std::optional<DoorEvent> InterpretFrame(std::span<const uint8_t> frame, Bytes& previousBuffer,
                                        const std::string& deviceGUID) {
  using namespace device;
  if (frame.size() < 3) return std::nullopt;
  SeatChangeEventArg ev;
  ev.DeviceGUID = deviceGUID;
  const uint8_t cmd = frame[1];
  const uint8_t dir = frame[2];
  const bool repeated = EqualsByteArray(frame, previousBuffer);
  std::optional<DoorEvent> result;

  if (cmd == kCmdStatus) {
    ev.EventValue = kValueDoorStatus;
    ev.Value_ExtraInt = dir;
    result = DoorEvent{kTypeDoorStatus, {ev}};
  } else if (cmd == kCmdCard && !repeated) {
    // A card read without a proper direction is remembered, so the same
    // frame again is taken for a repeat.
    if (dir != kDirectionIn && dir != kDirectionOut) previousBuffer.assign(frame.begin(), frame.end());
    ev.EventValue = kValueCardOrPass;
    ev.Value_ExtraInt = dir == kDirectionOut ? kDirectionOut : kDirectionIn;
    ev.Value_ExtraStr = CardNumberText(frame);
    result = DoorEvent{kTypeDoorCard, {ev}};
  } else if (cmd == kCmdPass && !repeated) {
    ev.EventValue = kValueCardOrPass;
    ev.Value_ExtraInt = (dir == kDirectionIn || dir == kDirectionOut) ? dir : 0;
    result = DoorEvent{kTypeDoorCard, {ev}};
  }
  if (ev.Value_ExtraInt != kDirectionIn && ev.Value_ExtraInt != kDirectionOut)
    previousBuffer.assign(frame.begin(), frame.end());
  return result;
}

}  // namespace qiv::door
