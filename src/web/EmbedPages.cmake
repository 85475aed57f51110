# cmake -DOUT=<file.cpp> -DPAGES=<name=path|name=path...> -P EmbedPages.cmake
# Writes a source that defines `std::string_view <name>()` for each file,
# returning its bytes unchanged.
set(code "// Generated from src/web/pages by EmbedPages.cmake; do not edit.\n#include \"web/Pages.h\"\n\nnamespace qiv::web {\n")
string(REPLACE "|" ";" PAGES "${PAGES}")
foreach(entry ${PAGES})
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND code "\nstd::string_view ${name}() {\n  static const char bytes[] = {${bytes} 0};\n  return {bytes, ${size}};\n}\n")
endforeach()
string(APPEND code "\n}  // namespace qiv::web\n")
file(WRITE "${OUT}.tmp" "${code}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
