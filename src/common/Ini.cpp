/*
 * Turns INI text into a flat list of entries in one pass over its lines. Each line loses its
 * comment, then its outer blanks, and what remains is a section header or a setting. Repeated
 * names are kept as separate entries, and the first malformed line stops the pass with an error
 * text.
 */
#include "common/Ini.h"

#include <optional>

#include <fmt/format.h>

namespace qiv {
namespace {

// Counts "\r" as blank, which is how lines ending in CRLF parse like the others.
std::string_view Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\f\v");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\f\v");
  return s.substr(b, e - b + 1);
}

// The part of s before a comment that starts outside double quotes; none when
// a quote is left open.
std::optional<std::string_view> CutComment(std::string_view s) {
  bool quoted = false;
  // For `p = "a;b" ; note` the first ";" is inside quotes and stays; the second one cuts.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') quoted = !quoted;
    if (!quoted && (s[i] == ';' || s[i] == '#')) return s.substr(0, i);
  }
  if (quoted) return std::nullopt;
  return s;
}

std::string Unquote(std::string_view v) {
  // The size test keeps a single quote from counting as both ends.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

std::string LineError(int line, std::string_view why, std::string_view text) {
  return fmt::format("line {}: {}: {}", line, why, text);
}

}  // namespace

IniParse ParseIni(std::string_view text) {
  IniParse out;
  // Editors on Windows start UTF-8 files with a byte-order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  int lineNo = 0;
  size_t pos = 0;
  // Using <= lets text without a final newline, or empty text, end with one last line.
  while (pos <= text.size()) {
    const size_t nl = text.find('\n', pos);
    const std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++lineNo;

    const std::optional<std::string_view> content = CutComment(raw);
    if (!content) {
      out.error = LineError(lineNo, "unclosed double quote", Trim(raw));
      return out;
    }
    const std::string_view line = Trim(*content);
    if (line.empty()) continue;

    if (line.front() == '[') {
      const std::string_view name = line.back() == ']' ? Trim(line.substr(1, line.size() - 2)) : std::string_view{};
      if (name.empty() || name.find_first_of("[]") != std::string_view::npos) {
        out.error = LineError(lineNo, "malformed section header", line);
        return out;
      }
      out.entries.push_back({IniEntry::Kind::Section, std::string(name), {}, lineNo});
      continue;
    }

    const size_t eq = line.find('=');
    const std::string_view key = Trim(line.substr(0, eq));
    if (key.empty() || key.find('"') != std::string_view::npos) {
      out.error = LineError(lineNo, "malformed key", line);
      return out;
    }
    // Only the first "=" splits, so "u = a=b" gives "a=b". Trimming before unquoting preserves
    // blanks inside the quotes.
    const std::string value = eq == std::string_view::npos ? "true" : Unquote(Trim(line.substr(eq + 1)));
    out.entries.push_back({IniEntry::Kind::Setting, std::string(key), value, lineNo});
  }
  return out;
}

}  // namespace qiv
