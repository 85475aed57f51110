/*
 * Turns raw serial bytes into door events and builds the frames for both directions.
 * ReadAssembler::Feed joins a read with the tail kept from earlier ones, CutFrames splits the
 * result at the 7E flags, and InterpretFrame gives a frame its meaning. The free functions keep no
 * state of their own: the unfinished tail and its arrival time live in the assembler, and the
 * remembered frame belongs to the caller. Reads must be fed in the order they arrive.
 */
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

size_t NextFlag(std::span<const uint8_t> buffer, size_t from) {
  while (from < buffer.size() && buffer[from] != kFlag) ++from;
  return from;
}

// A later 7E that opens a door frame closed by the flag at `end`, when the
// frame from `start` is none; otherwise `start`.
size_t FrameStart(std::span<const uint8_t> buffer, size_t start, size_t end) {
  // The bound leaves at least six bytes up to the flag at `end`. In 7E 11 7E 05 01 00 00 7E the
  // cut from 0 has command 11, so 2 is returned and the first two bytes are dropped as noise.
  for (size_t s = start + 1; s + kMinFrame <= end + 1; ++s)
    if (buffer[s] == kFlag && IsDoorFrame(buffer.subspan(s, end - s + 1))) return s;
  return start;
}

// The first frame the read would give on its own, if it opens the read.
bool OpensWithDoorFrame(std::span<const uint8_t> read) {
  if (read.empty() || read[0] != kFlag) return false;
  // Index 5 is the earliest place a six-byte frame can close, the same distance CutFrames uses, so
  // both agree on where this frame ends.
  for (size_t i = 5; i < read.size(); ++i)
    if (read[i] == kFlag) return IsDoorFrame(read.first(i + 1));
  return false;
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
    // A blank counts only between bytes: "7E 06" gives two bytes, while in "7 E" the blank reaches
    // HexValue and the parse fails. Empty text gives an empty list, not a failure.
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

bool IsDoorFrame(std::span<const uint8_t> frame) {
  return IsValidFrame(frame) && (frame[1] == kCmdCard || frame[1] == kCmdPass || frame[1] == kCmdStatus);
}

std::chrono::nanoseconds PartialFrameLifetime(int64_t baudRate) {
  constexpr int64_t kLongestFrameBits = 24 * 10;  // 24 bytes, each with its start and stop bit
  constexpr std::chrono::milliseconds kMargin{75};
  // A zero or negative speed counts as 9600, which also avoids a division by zero. At 9600 the 240
  // bits take 25 ms, so with the margin a fragment waits 100 ms.
  const int64_t bitsPerSecond = baudRate > 0 ? baudRate : 9600;
  return std::chrono::nanoseconds(kLongestFrameBits * 1'000'000'000 / bitsPerSecond) + kMargin;
}

std::vector<Bytes> CutFrames(std::span<const uint8_t> buffer, size_t* rest) {
  std::vector<Bytes> frames;
  size_t start = NextFlag(buffer, 0);
  for (size_t i = start; i < buffer.size(); ++i) {
    if (buffer[i] != kFlag || i - start < 5) continue;
    const std::span<const uint8_t> whole = buffer.subspan(start, i - start + 1);
    const size_t from = IsDoorFrame(whole) ? start : FrameStart(buffer, start, i);
    frames.emplace_back(buffer.begin() + from, buffer.begin() + i + 1);
    // A door frame uses up its closing flag, so the search goes on behind it; otherwise that flag
    // stays as a possible opening. 7E 01 02 03 04 7E 06 01 12 34 7E thus gives an ignored frame
    // ending at index 5 and a card frame starting there. With no flag left, start is the buffer
    // size and the loop ends.
    start = IsDoorFrame(frames.back()) ? NextFlag(buffer, i + 1) : i;
    i = start;
  }
  if (rest != nullptr) *rest = start;
  return frames;
}

bool ReadAssembler::CarryOverIsStale(std::span<const uint8_t> read, MonoTime now) const {
  return now - lastBytesAt_ > partialLifetime_ || OpensWithDoorFrame(read);
}

std::vector<Bytes> ReadAssembler::Feed(std::span<const uint8_t> read, MonoTime now) {
  // Staleness is judged before lastBytesAt_ moves to this read; otherwise the pause would measure
  // as zero.
  if (!tmpRecDataBuffer.empty() && CarryOverIsStale(read, now)) tmpRecDataBuffer.clear();
  lastBytesAt_ = now;
  // With 7E 06 01 carried over, a second read of 12 34 7E is cut although it is short, and
  // completes one six-byte frame.
  if (tmpRecDataBuffer.empty() && read.size() < kProcessMin) {
    tmpRecDataBuffer.assign(read.begin(), read.end());
    return {};
  }
  Bytes buffer = std::move(tmpRecDataBuffer);
  tmpRecDataBuffer.clear();
  buffer.insert(buffer.end(), read.begin(), read.end());
  size_t rest = 0;
  std::vector<Bytes> frames = CutFrames(buffer, &rest);
  if (rest < buffer.size() && buffer.size() - rest <= kCarryCap)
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
    // Any direction but out is reported as kDirectionIn, so the check at the end does not remember
    // such a card; the assignment above does.
    ev.Value_ExtraInt = dir == kDirectionOut ? kDirectionOut : kDirectionIn;
    ev.Value_ExtraStr = CardNumberText(frame);
    result = DoorEvent{kTypeDoorCard, {ev}};
  } else if (cmd == kCmdPass && !repeated) {
    ev.EventValue = kValueCardOrPass;
    ev.Value_ExtraInt = (dir == kDirectionIn || dir == kDirectionOut) ? dir : 0;
    result = DoorEvent{kTypeDoorCard, {ev}};
  }
  // A status other than 1 or 2 also lands here and displaces a remembered card, after which the
  // same card frame counts as new.
  if (ev.Value_ExtraInt != kDirectionIn && ev.Value_ExtraInt != kDirectionOut)
    previousBuffer.assign(frame.begin(), frame.end());
  return result;
}

}  // namespace qiv::door
