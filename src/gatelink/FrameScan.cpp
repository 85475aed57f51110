/*
 * Finds frames by start flag and length bytes, and packs ids into frame-sized texts; check bytes
 * are left to the callers.
 */
#include "gatelink/FrameScan.h"

#include "common/Log.h"

namespace qiv::gatelink {

ScanStep ScanFrame(ByteView buf) {
  if (buf.size() < kFrameOverhead) return {ScanStatus::NeedMore, 0};
  if (buf[0] != kFrameFlag || buf[3] > kMaxLenH) return {ScanStatus::Bad, 1};
  // Length bytes 1 and 4 with 7 bytes of overhead give 256 + 4 + 7 = 267.
  const size_t length = size_t{buf[3]} * 256 + buf[4] + kFrameOverhead;
  if (buf.size() < length) return {ScanStatus::NeedMore, 0};
  return {ScanStatus::Ok, length};
}

ScanResult ScanStream(ByteView buf) {
  ScanResult result;
  size_t& i = result.consumed;
  while (i < buf.size()) {
    const ScanStep step = ScanFrame(buf.subspan(i));
    if (step.status == ScanStatus::NeedMore) break;
    if (step.status == ScanStatus::Ok) result.frames.push_back(buf.subspan(i, step.size));
    // A bad byte moves the scan on by one, so it finds the next flag after noise.
    i += step.size;
  }
  return result;
}

std::vector<ByteView> ScanDatagram(ByteView datagram) { return ScanStream(datagram).frames; }

std::vector<std::string> IdListFrames(const std::vector<std::string>& ids, size_t maxBytes) {
  std::vector<std::string> parts(1);
  for (const std::string& id : ids) {
    const size_t size = id.size() + 1;
    if (size > maxBytes) {
      QLOG_WARN("attendee id too long for a gate frame: ", id);
      continue;
    }
    // With maxBytes 8, the ids abc, def and gh give |abc|def (exactly 8) and |gh.
    if (parts.back().size() + size > maxBytes) parts.emplace_back();
    parts.back() += "|" + id;
  }
  return parts;
}

}  // namespace qiv::gatelink
