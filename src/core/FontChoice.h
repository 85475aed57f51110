// The user-interface font: the first installed font file, in the font
// finder's order, whose path holds "CESI_KT_GB2312.TTF" or "simkai.ttf".
#pragma once

#include <string>
#include <vector>

namespace qiv::core {

// The installed font files in fontconfig's order.
std::vector<std::string> ListFontFiles();
// The first path of files that holds either name (case-sensitive); empty when none does.
std::string ChooseFont(const std::vector<std::string>& files);

}  // namespace qiv::core
