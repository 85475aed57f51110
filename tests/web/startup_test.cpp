// Pure parts of the start-up: the font choice and the dump of the built-in
// scene description.
#include <gtest/gtest.h>

#include "core/BigScreenLauncher.h"
#include "core/FontChoice.h"

namespace qiv::test {
namespace {

// Compares the text results of two functions that need no running station: the font choice over a
// list of paths, and the scene dump of a JSON list. The dump starts with the element count, gives
// each element an indexed line with its type, and indents map entries below it.
TEST(FontChoiceTest, FirstListedMatchWins) {
  struct Case {
    std::vector<std::string> files;
    std::string chosen;
  };
  for (const Case& c : {
           // The list's order decides: the next row swaps the same two files and gets the other
           // one.
           Case{{"/a/DejaVuSans.ttf", "/b/simkai.ttf", "/c/CESI_KT_GB2312.TTF"}, "/b/simkai.ttf"},
           Case{{"/c/CESI_KT_GB2312.TTF", "/b/simkai.ttf"}, "/c/CESI_KT_GB2312.TTF"},
           Case{{"/x/SIMKAI.TTF", "/x/cesi_kt_gb2312.ttf"}, ""},  // the test is case-sensitive
           Case{{"/fonts/simkai.ttf.bak/other.ttf"}, "/fonts/simkai.ttf.bak/other.ttf"},  // a substring of the path
           Case{{}, ""},
       }) {
    EXPECT_EQ(core::ChooseFont(c.files), c.chosen);
  }
}

TEST(SceneDumpTest, ElementsAndEntriesThreeMapLevelsDeep) {
  // Entries of m, a and b get lines of their own; c lies a level deeper and shows only inside b's
  // value. The list l is not opened either.
  const std::string dump = core::SceneDump(
      R"([{"id":"z","n":1,"m":{"a":{"b":{"c":{"d":1}}}},"l":[1,2],"t":true},"x"])");
  EXPECT_EQ(dump,
            "> 2\n"
            "0 {\"id\":\"z\",\"n\":1,\"m\":{\"a\":{\"b\":{\"c\":{\"d\":1}}}},\"l\":[1,2],\"t\":true} map\n"
            "  id z text\n"
            "  n 1 number\n"
            "  m {\"a\":{\"b\":{\"c\":{\"d\":1}}}} map\n"
            "    a {\"b\":{\"c\":{\"d\":1}}} map\n"
            "      b {\"c\":{\"d\":1}} map\n"
            "  l [1,2] list\n"
            "  t true unknown\n"
            "1 x text\n");
}

TEST(SceneDumpTest, BuiltInDescriptionHasItsFourElements) {
  const std::string dump = core::SceneDump(core::BigScreenLauncher::InitJson());
  for (const char* line : {"  type 屏幕缩放值 text\n", "  type 图片控件 text\n", "      id 4 number\n",
                           "      id 6 number\n", "    distance 126 number\n", "    fill #FF0000 text\n"})
    EXPECT_NE(dump.find(line), std::string::npos) << line;
  // Indexes start at 0, so a line for 3 and none for 4 means four elements.
  EXPECT_NE(dump.find("\n3 "), std::string::npos);
  EXPECT_EQ(dump.find("\n4 "), std::string::npos);
}

}  // namespace
}  // namespace qiv::test
