/*
 * Asks fontconfig for the paths of the installed font files and picks the first one that holds
 * either of two file names.
 */
#include "core/FontChoice.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>

namespace qiv::core {

std::vector<std::string> ListFontFiles() {
  std::vector<std::string> files;
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), FcPatternDestroy);
  std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(FcObjectSetBuild(FC_FILE, nullptr),
                                                                       FcObjectSetDestroy);
  // A failed allocation or query gives an empty list, for which ChooseFont returns an empty
  // string.
  if (!pattern || !objects) return files;
  std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(FcFontList(nullptr, pattern.get(), objects.get()),
                                                                FcFontSetDestroy);
  if (!fonts) return files;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* file = nullptr;
    // The string belongs to the font set, so it is copied before the set is destroyed.
    if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch && file)
      files.emplace_back(reinterpret_cast<const char*>(file));
  }
  return files;
}

// List order decides, not the name: if simkai.ttf comes first, it wins.
std::string ChooseFont(const std::vector<std::string>& files) {
  const auto it = std::find_if(files.begin(), files.end(), [](const std::string& f) {
    return f.find("CESI_KT_GB2312.TTF") != std::string::npos || f.find("simkai.ttf") != std::string::npos;
  });
  return it != files.end() ? *it : std::string{};
}

}  // namespace qiv::core
