// Gate link input: a TCP stream arriving in pieces (scanned with the
// reader's carry-over) and the same bytes as one UDP datagram; every frame
// found is parsed into a packet.
#include <fuzzer/FuzzedDataProvider.h>

#include "gatelink/Compacket.h"
#include "gatelink/FrameScan.h"

using namespace qiv::gatelink;

namespace {

void Parse(ByteView frame) {
  if (frame.empty() || frame.size() > kMaxScannedFrame) __builtin_trap();
  (void)CreatCMDPack("10.0.0.2", frame).ToString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (ByteView frame : ScanDatagram({data, size})) Parse(frame);

  FuzzedDataProvider in(data, size);
  Bytes carry;
  while (in.remaining_bytes() > 0) {
    const Bytes piece = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 512));
    carry.insert(carry.end(), piece.begin(), piece.end());
    const ScanResult scan = ScanStream(carry);
    if (scan.consumed > carry.size()) __builtin_trap();
    for (ByteView frame : scan.frames) Parse(frame);
    carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(scan.consumed));
    // A peer cannot grow the carry-over by withholding the rest of a frame.
    if (carry.size() >= kMaxScannedFrame) __builtin_trap();
  }
  return 0;
}
