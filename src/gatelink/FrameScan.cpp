#include "gatelink/FrameScan.h"

namespace qiv::gatelink {

ScanStep ScanFrame(ByteView buf) {
  if (buf.size() < kFrameOverhead) return {ScanStatus::NeedMore, 0};
  if (buf[0] != kFrameFlag || buf[3] > kMaxLenH) return {ScanStatus::Bad, 1};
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
    i += step.size;
  }
  return result;
}

std::vector<ByteView> ScanDatagram(ByteView datagram) { return ScanStream(datagram).frames; }

}  // namespace qiv::gatelink
