// Text helpers shared by the gate link and the core.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qiv {

// Every part between separators, empty parts included ("|a||b" gives "", "a", "", "b").
inline std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string_view::npos; start = at + 1)
    parts.emplace_back(text.substr(start, at - start));
  parts.emplace_back(text.substr(start));
  return parts;
}

}  // namespace qiv
