// The INI text form of Config.ini, parsed without touching any file.
//
// Lines: "[Section]", "key = value", a bare "key" (read as the value "true"),
// blank lines and comments. ";" or "#" outside double quotes starts a comment
// that runs to the end of the line; a value wholly inside double quotes loses
// them. Backslashes are kept as they are (Windows paths in quotes stay intact).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qiv {

struct IniEntry {
  enum class Kind { Section, Setting };
  Kind kind = Kind::Setting;
  std::string name;   // section name, or key name
  std::string value;  // the setting's value (unquoted); "true" for a bare key
  int line = 0;       // 1-based line number in the text
};

struct IniParse {
  std::vector<IniEntry> entries;  // in text order, up to the first malformed line
  std::string error;              // empty, or why the read stopped
};

// Parses the text; a malformed line ends the parse there (earlier entries stay).
IniParse ParseIni(std::string_view text);

}  // namespace qiv
