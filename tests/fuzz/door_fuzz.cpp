// The door's byte stream as the reader thread gets it: reads of any size go
// through the read assembly and the cutter; each valid frame is interpreted
// as the event thread does.
#include <fuzzer/FuzzedDataProvider.h>

#include "door/DoorFrames.h"

using namespace qiv::door;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  ReadAssembler reads;
  Bytes previous;
  qiv::MonoTime now{};
  while (in.remaining_bytes() > 0) {
    const Bytes read = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 96));
    now += std::chrono::milliseconds(in.ConsumeIntegralInRange<int>(0, 200));
    for (const Bytes& frame : reads.Feed(read, now)) {
      if (!IsValidFrame(frame)) continue;
      (void)InterpretFrame(frame, previous, "fuzz-door");
      (void)CardNumberText(frame);
    }
    // The carry-over is bounded whatever the door sends.
    if (reads.CarryOver().size() > ReadAssembler::kCarryCap) __builtin_trap();
  }
  size_t rest = 0;
  (void)CutFrames({data, size}, &rest);
  if (rest > size) __builtin_trap();
  (void)ParseHex({reinterpret_cast<const char*>(data), size});
  return 0;
}
