#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/Text.h"

namespace qiv::model {
namespace {

// Lengths around the largest text held in place (14 bytes) and well beyond;
// one with a NUL byte inside, which only the size tells apart.
TEST(Text, HoldsEveryLengthAsTheStringItWasMadeFrom) {
  const std::vector<std::string> cases = {
      "", "1", "北京", "exactly14bytes", "fifteen bytes!!", "upload/staff/st0001/photo0001.jpg",
      std::string("a\0b", 3), std::string(1000, 'x'),
  };
  for (const std::string& s : cases) {
    SCOPED_TRACE(s.size());
    const Text t = s;
    EXPECT_EQ(t.view(), s);
    EXPECT_EQ(t.str(), s);
    EXPECT_EQ(t.size(), s.size());
    EXPECT_EQ(t.empty(), s.empty());
    EXPECT_EQ(std::memcmp(t.c_str(), s.c_str(), s.size() + 1), 0);  // NUL-terminated
    EXPECT_EQ(std::string(t.begin(), t.end()), s);

    Text copy = t;
    EXPECT_EQ(copy, t);
    Text moved = std::move(copy);
    EXPECT_EQ(moved, t);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
    moved = Text("other");
    EXPECT_EQ(moved, "other");
    EXPECT_EQ(t.view(), s);  // the copy's change left the original alone
  }
}

TEST(Text, CopiesOfALongTextShareOneBodyAndOutliveTheOriginal) {
  auto original = std::make_unique<Text>(std::string(40, 'g'));
  const Text copy = *original;
  EXPECT_EQ(copy.data(), original->data());  // shared, not copied
  original.reset();
  EXPECT_EQ(copy.view(), std::string(40, 'g'));
  Text assigned;
  assigned = copy;
  assigned = assigned;  // self-assignment keeps the body
  EXPECT_EQ(assigned.data(), copy.data());
}

TEST(Text, ComparesAndConcatenatesWithEveryKindOfText) {
  const Text t = "ap0002";
  const std::string s = "ap0002";
  EXPECT_TRUE(t == "ap0002" && "ap0002" == t && t == s && s == t && t == std::string_view(s));
  EXPECT_TRUE(t != "ap0001" && t != Text("ap00021"));
  EXPECT_TRUE(Text("ap0001") < t && t < "ap0003" && s <= t);
  EXPECT_EQ(t + "/x", "ap0002/x");
  EXPECT_EQ("x/" + t, "x/ap0002");
  EXPECT_EQ(s + t, "ap0002ap0002");
  EXPECT_EQ(t + Text(std::string(20, 'l')), "ap0002" + std::string(20, 'l'));

  std::vector<Text> sorted = {"c", std::string(30, 'b'), "a", ""};
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<Text>{"", "a", std::string(30, 'b'), "c"}));
}

TEST(Text, ReadAndWrittenAsAJsonString) {
  const Text t = "签到 upload/staff/st0001.jpg";
  const nlohmann::json j = t;
  EXPECT_EQ(j, nlohmann::json("签到 upload/staff/st0001.jpg"));
  EXPECT_EQ(j.get<Text>(), t);
  EXPECT_THROW(nlohmann::json(12).get<Text>(), nlohmann::json::type_error);
}

// Readers on other threads hold copies of a long text and drop them while
// the owner replaces its own: the body is freed once, by its last holder.
TEST(Text, CopiesDroppedOnOtherThreadsWhileTheOwnerReplacesIt) {
  Text owner = std::string(32, 'a');
  for (int round = 0; round < 200; ++round) {
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
      readers.emplace_back([copy = owner] { EXPECT_EQ(copy.size(), 32u); });
    }
    owner = std::string(32, round % 2 ? 'a' : 'b');
    for (auto& t : readers) t.join();
  }
  EXPECT_EQ(owner, std::string(32, 'a'));
}

}  // namespace
}  // namespace qiv::model
