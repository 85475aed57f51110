// Cutting received bytes into gate link frames. Stateless: the caller keeps
// its own carry-over and trims it by the bytes the scan consumed.
//
// A frame is recognised at a 7E whose LenH byte is at most 8, so a frame is
// at most 2310 bytes and a stream reader's carry-over never holds more than
// 2309 bytes: a peer cannot grow it by withholding the rest of a frame.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gatelink/GateFrame.h"

namespace qiv::gatelink {

constexpr uint8_t kMaxLenH = 8;
constexpr size_t kMaxScannedFrame = kMaxLenH * 256 + 255 + kFrameOverhead;
// The longest frame data a receiver's scan recognises.
constexpr size_t kMaxFrameData = kMaxScannedFrame - kFrameOverhead;

enum class ScanStatus {
  Ok,        // a frame of `size` bytes starts at the first byte
  NeedMore,  // the bytes begin what may be a frame; wait for more
  Bad,       // the first byte starts no frame; skip it
};

struct ScanStep {
  ScanStatus status;
  size_t size;  // Ok: frame length; Bad: 1; NeedMore: 0
};

// Looks at the start of `buf` only.
ScanStep ScanFrame(ByteView buf);

struct ScanResult {
  std::vector<ByteView> frames;  // views into the scanned buffer, in order
  size_t consumed = 0;           // what follows goes into the carry-over
};

// Scans carry-over + new bytes of a TCP stream.
ScanResult ScanStream(ByteView buf);
// Scans one UDP datagram: an incomplete frame at its end is dropped.
std::vector<ByteView> ScanDatagram(ByteView datagram);

// The data of the 52 frames that tell a gate who is checked in: "|" before
// each id, cut between ids into as few parts as fit into a frame each (one
// empty part when there are no ids). An id too long for any frame is left out
// with a warning.
std::vector<std::string> IdListFrames(const std::vector<std::string>& ids, size_t maxBytes = kMaxFrameData);

}  // namespace qiv::gatelink
