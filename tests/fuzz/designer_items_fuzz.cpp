// A form's designer items document as the conference server may send it.
#include "screen/DesignerItems.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const auto device = qiv::screen::ReadDesignerItems({reinterpret_cast<const std::byte*>(data), size}, error);
  if (!device) return 0;
  for (const auto& node : device->DesignerItem)
    (void)qiv::screen::ItemPropertyMap(node, true).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
