// Diagnostic lines on standard output (no time, no level). Each call writes
// its whole text at once and flushes, so lines of different threads never mix.
#pragma once

#include <initializer_list>
#include <string_view>

#include "common/Log.h"

namespace qiv {

void Out(std::string_view text);                        // the text as it is
void Out(std::initializer_list<std::string_view> pieces);  // the pieces as one text, never split by others
inline void OutLine(std::string_view text) { Out(std::string(text) + "\n"); }

// Operands joined by single spaces, then a line end (the print-line form).
template <class... Args>
void Println(const Args&... args) {
  Out(JoinSpaced(args...) + "\n");
}

}  // namespace qiv
