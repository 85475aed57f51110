// Raw bytes of HTTP requests sent to the running web service.
#include "WebFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)qiv::fuzz::Exchange({reinterpret_cast<const char*>(data), size});
  return 0;
}
