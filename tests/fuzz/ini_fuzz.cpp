// Config.ini text of any content.
#include "common/Ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qiv::IniParse parse = qiv::ParseIni({reinterpret_cast<const char*>(data), size});
  int line = 0;
  for (const qiv::IniEntry& e : parse.entries) {
    if (e.line < line || e.line < 1) __builtin_trap();  // entries keep text order
    line = e.line;
  }
  return 0;
}
