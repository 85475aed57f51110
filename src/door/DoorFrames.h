// The door's serial protocol as pure functions over bytes: the command frames
// the station sends, the frames the door sends, the stream cutter, the read
// assembly (carry-over of short reads) and the meaning of one frame.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/Time.h"
#include "device/QIVDevice.h"

namespace qiv::door {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kFlag = 0x7E;
inline constexpr uint8_t kCmdInit = 0x00;
inline constexpr uint8_t kCmdLoadStatus = 0x01;
inline constexpr uint8_t kCmdPass = 0x02;
inline constexpr uint8_t kCmdStatus = 0x05;
inline constexpr uint8_t kCmdCard = 0x06;
inline constexpr uint8_t kCmdBeep = 0x09;

// Station → door: 7E cmd param 00 00 7E.
Bytes CommandFrame(uint8_t cmd, uint8_t param);
Bytes InitDoorFrame();
Bytes DownLoadEStatusFrame(uint8_t eStatus);
Bytes SendBeepFrame(uint8_t bBeeps);
// Link check of the door (ten fixed bytes outside the command layout); the
// station runs no link supervision, so only the virtual door knows it.
Bytes HeartBeatFrame();

// Door → station (what a door, or the virtual door, sends).
Bytes CardFrame(uint8_t direction, std::span<const uint8_t> cardBytes);  // 7E 06 dir card.. 7E
Bytes PassFrame(uint8_t direction);                                     // 7E 02 dir 00 00 7E
Bytes StatusFrame(uint8_t status);                                      // 7E 05 SS 00 00 7E

// Cuts one assembled buffer into frames: a 7E at least 5 bytes after the
// current start closes a frame. In step with the door's frames despite noise:
// a frame opens only at a 7E (bytes before one are skipped); when the frame
// closed is not a door frame (IsDoorFrame) but a later 7E inside it opens one
// ending at the same flag, that door frame is taken; and the flag that closes
// something the station ignores may also open the next frame. rest (when
// given) receives where the bytes after the last frame begin (at a 7E, or the
// end).
std::vector<Bytes> CutFrames(std::span<const uint8_t> buffer, size_t* rest = nullptr);

// What the station accepts from the cutter: longer than 5 bytes, 7E at both ends.
bool IsValidFrame(std::span<const uint8_t> frame);
// A frame the station acts on: valid, with the command of a card read, a
// pass or a status report.
bool IsDoorFrame(std::span<const uint8_t> frame);

bool EqualsByteArray(std::span<const uint8_t> sorBuf, std::span<const uint8_t> argBuf);

// Lower-case hex, two digits per byte, no separators.
std::string HexText(std::span<const uint8_t> bytes);
// Upper-case hex bytes separated by blanks ("7E 06 01"), for printed lines.
std::string SpacedHex(std::span<const uint8_t> bytes);
// Parses hex digits (blanks allowed between bytes); none if malformed or odd.
std::optional<Bytes> ParseHex(std::string_view text);

// The card number of a card frame: lower-case hex from byte 3 through the
// closing 7E (7E 06 01 12 34 56 78 7E gives "123456787e").
std::string CardNumberText(std::span<const uint8_t> frame);

// How long a partial frame may wait for the rest of its bytes: the time the
// longest door frame takes on a line of this speed, plus a margin for the
// serial driver (about 100 ms at 9,600 baud). A door sends each frame in one
// burst, so bytes after a longer pause belong to something else.
std::chrono::nanoseconds PartialFrameLifetime(int64_t baudRate);

// Assembles reads into buffers for the cutter. A read of fewer than 6 bytes
// with nothing carried over is only carried over; every other read is cut
// together with the carried-over bytes in front of it. When the bytes after
// the last frame start with 7E they are a frame still arriving: they are
// carried over (up to kCarryCap bytes; a longer tail is no door frame and is
// dropped), so that the next read completes the frame at once, whatever its
// size. Other bytes after the last frame are dropped.
//
// Noise on the line must not cost the next card read: besides the cutter's
// own resynchronisation, carried-over bytes are dropped when the line was
// quiet for longer than the partial-frame lifetime, or when the new read
// itself opens with a whole door frame (a new frame started: the fragment
// never got its end).
class ReadAssembler {
 public:
  static constexpr size_t kProcessMin = 6;
  static constexpr size_t kCarryCap = 4096;

  explicit ReadAssembler(std::chrono::nanoseconds partialLifetime = PartialFrameLifetime(9600))
      : partialLifetime_(partialLifetime) {}

  // Frames cut from this read, which arrived at `now` (empty when it was only
  // carried over).
  std::vector<Bytes> Feed(std::span<const uint8_t> read, MonoTime now);
  const Bytes& CarryOver() const { return tmpRecDataBuffer; }

 private:
  bool CarryOverIsStale(std::span<const uint8_t> read, MonoTime now) const;

  std::chrono::nanoseconds partialLifetime_;
  Bytes tmpRecDataBuffer;
  MonoTime lastBytesAt_{};  // arrival of the newest carried-over bytes
};

// The result of one door frame for the dispatcher: the type code and the list.
struct DoorEvent {
  device::EventArgType type = 0;
  std::vector<device::SeatChangeEventArg> events;
};

// The event thread's handling of one valid frame. previousBuffer is the last
// remembered frame: a card or pass frame equal to it yields nothing, and
// frames whose event has no direction 1 or 2 become the remembered frame.
std::optional<DoorEvent> InterpretFrame(std::span<const uint8_t> frame, Bytes& previousBuffer,
                                        const std::string& deviceGUID);

}  // namespace qiv::door
