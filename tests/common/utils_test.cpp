/*
 * Checks small shared helpers independently of each other: object ids, list search and removal,
 * date formatting, tree lookup, the choice of an IPv4 address and FTP list lines. Tables of cases
 * carry much of the work, with SCOPED_TRACE naming the failing row. Clocks and interface lists are
 * passed in where exact results are wanted; GetGUID and ExternalIP run on the real host, so those
 * checks test relations or accept more than one outcome.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <set>
#include <thread>

#include "TestSupport.h"
#include "common/FormatTimes.h"
#include "common/Ftp.h"
#include "common/Lists.h"
#include "common/NetUtil.h"
#include "common/ObjectId.h"
#include "common/Tree.h"

namespace qiv {
namespace {

TEST(ObjectId, LayoutAndFirstCounters) {
  // The id is twelve bytes: the clock's seconds 65e6d758, the machine id 421aa9, the low 16 bits
  // of the second argument (0x12345678 gives 5678) and a three-byte counter that starts at 1.
  test::ManualClock clock(Time::FromUnix(0x65e6d758, 0, 8 * 3600));
  ObjectIdGenerator gen(std::string("\x42\x1a\xa9", 3), 0x12345678, clock);
  EXPECT_EQ(Hex(gen.Next()),
            "65e6d758421aa9567800000"
            "1");
  const ObjectId second = gen.Next();
  EXPECT_EQ(second.size(), 12u);
  EXPECT_EQ(Hex(second),
            "65e6d758421aa9567800000"
            "2");
}

TEST(ObjectId, CounterIsAtomicAcrossThreads) {
  ObjectIdGenerator gen("abc", 1);
  std::vector<std::set<std::string>> seen(4);
  std::vector<std::thread> threads;
  for (auto& s : seen)
    threads.emplace_back([&gen, &s] {
      // substr(9) keeps the three counter bytes, so uniqueness is judged without help from the
      // time. Each thread fills its own set and needs no lock; 4 * 500 = 2000 distinct values
      // remain after the merge only if no two calls drew the same counter.
      for (int i = 0; i < 500; ++i) s.insert(gen.Next().substr(9));
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& s : seen) all.insert(s.begin(), s.end());
  EXPECT_EQ(all.size(), 2000u);
}

TEST(ObjectId, MissingMachineIdGivesEmptyIdAndLogs) {
  Log::Capture cap;
  ObjectIdGenerator gen("", 1);
  // Without a machine id the generator returns an empty id and logs one line, so callers have to
  // check for empty.
  EXPECT_EQ(gen.Next(), "");
  ASSERT_EQ(cap.Lines().size(), 1u);
  EXPECT_NE(cap.Lines()[0].find("[-GetGUID:"), std::string::npos);
}

TEST(ObjectId, MachineIdAndHex) {
  EXPECT_EQ(Hex(MachineIdFromHost("localhost")), "421aa9");
  EXPECT_EQ(Hex(MachineIdFromHost("station-01")), "d301c9");
  // The length is given because the zero byte at the start would otherwise end the string.
  EXPECT_EQ(Hex(std::string("\x00\xff\x0a", 3)), "00ff0a");
  testing::internal::CaptureStdout();
  const ObjectId a = GetGUID();
  const ObjectId b = GetGUID();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("readMachineId:", 0), 0u);
  ASSERT_EQ(Hex(a).size(), 24u);
  // Hex digits 8 to 13 are the machine id and must agree. The last six are the counter, so the
  // check relies on no other id being drawn between the two calls.
  EXPECT_EQ(Hex(a).substr(8, 6), Hex(b).substr(8, 6));
  EXPECT_EQ(std::stoul(Hex(b).substr(18), nullptr, 16), std::stoul(Hex(a).substr(18), nullptr, 16) + 1);
}

TEST(Lists, IsContainAndRemove) {
  const std::vector<std::string> items = {"a", "b", "a", "c"};
  EXPECT_TRUE(IsContain(items, "c"));
  EXPECT_FALSE(IsContain(items, "A"));
  // Remove takes out one occurrence and keeps the order of the rest; an absent item leaves the
  // list as it was.
  const struct {
    std::vector<std::string> in;
    const char* item;
    std::vector<std::string> out;
  } cases[] = {
      {items, "a", {"a", "b", "c"}},  // the later of two equal ids goes
      {items, "c", {"a", "b", "a"}},
      {items, "z", items},
      {{}, "a", {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.item);
    EXPECT_EQ(Remove(tc.in, tc.item), tc.out);
  }
}

TEST(Lists, Contain) {
  const std::vector<std::string> texts = {"x", "y"};
  const std::array<int, 3> numbers = {1, 2, 3};
  // For a map the keys are searched, not the values: "k" is found and 1 is not.
  const std::map<std::string, int> byName = {{"k", 1}};
  EXPECT_TRUE(Contain(std::string("y"), texts));
  EXPECT_FALSE(Contain(std::string("z"), texts));
  EXPECT_TRUE(Contain(2, numbers));
  EXPECT_FALSE(Contain(int64_t{2}, numbers));  // same value, other type
  EXPECT_TRUE(Contain(std::string("k"), byName));
  EXPECT_FALSE(Contain(1, byName));
  // A second argument that is no container compiles and gives false.
  EXPECT_FALSE(Contain(1, 1));
}

TEST(FormatTimes, TokensAndChineseDateRules) {
  const Time t = Time::FromCivil({2024, 3, 5, 8, 7, 9}, 8 * 3600);
  // Month and day lose their leading zero only directly before 月 or 日, judged token by token: "DD日
  // MM" gives "5日 03". Hours and minutes keep theirs before 时 and 分.
  const std::pair<const char*, const char*> cases[] = {
      {"YYYY-MM-DD HH:mm:ss", "2024-03-05 08:07:09"},
      {"YYYY年MM月DD日", "2024年3月5日"},
      {"MM月DD日", "3月5日"},
      {"MM-DD", "03-05"},
      {"DD日 MM", "5日 03"},
      {"YY/MM", "24/03"},
      {"HH时mm分", "08时07分"},
      {"星期", "星期"},
  };
  for (const auto& [format, want] : cases) {
    SCOPED_TRACE(format);
    EXPECT_EQ(FormatTimes(t, format), want);
  }
  // 08:07 at +08:00 is 00:07 UTC on the same day.
  EXPECT_EQ(FormatTimes(t.UTC(), "DD HH"), "05 00");
  EXPECT_EQ(FormatTimes(Time::FromCivil({2024, 12, 25, 0, 0, 0}, 0), "MM月DD日"), "12月25日");
}

TEST(Tree, ChildrenBranchesAndLabels) {
  // The map gives the children of each id, with the empty id as the root. Having an entry makes a
  // node a branch even if its list is empty, as for c2; a1 has no entry and is a leaf.
  const TreeData tree =
      NewTreeWithDatas({{"", {"c1|大会一|1", "c2|大会二|1"}}, {"c1|大会一|1", {"a1|议程|2"}}, {"c2|大会二|1", {}}});
  EXPECT_EQ(tree.ChildUIDs(""), (std::vector<std::string>{"c1|大会一|1", "c2|大会二|1"}));
  EXPECT_TRUE(tree.IsBranch("c2|大会二|1"));
  EXPECT_FALSE(tree.IsBranch("a1|议程|2"));
  EXPECT_TRUE(tree.ChildUIDs("a1|议程|2").empty());
  // The label is the second field between the bars, and an id without bars is its own label.
  EXPECT_EQ(TreeData::NodeLabel("c1|大会一|1"), "大会一");
  EXPECT_EQ(TreeData::NodeLabel("a1|议程"), "议程");
  EXPECT_EQ(TreeData::NodeLabel("plain"), "plain");
  EXPECT_STREQ(TreeData::kTemplateText, "Template Object");
}

InterfaceAddress Addr(unsigned index, bool up, bool loopback, int family, std::vector<uint8_t> ip) {
  return {index, up, loopback, family, std::move(ip)};
}

TEST(ExternalIP, PicksFirstUsableIPv4InInterfaceOrder) {
  const std::vector<uint8_t> v6(16, 0x20);
  std::vector<uint8_t> mapped(16, 0);
  mapped[10] = mapped[11] = 0xff;
  mapped[12] = 192, mapped[13] = 168, mapped[14] = 1, mapped[15] = 9;
  const struct {
    const char* name;
    std::vector<InterfaceAddress> addrs;
    std::string want;  // dotted, or the error
  } cases[] = {
      {"loopback interface skipped",
       {Addr(1, true, true, AF_INET, {10, 0, 0, 1}), Addr(2, true, false, AF_INET, {10, 0, 0, 2})},
       "10.0.0.2"},
      {"down interface skipped",
       {Addr(2, false, false, AF_INET, {10, 0, 0, 2}), Addr(3, true, false, AF_INET, {10, 0, 0, 3})},
       "10.0.0.3"},
      {"interface order, not list order",
       {Addr(3, true, false, AF_INET, {10, 0, 0, 3}), Addr(2, true, false, AF_INET, {10, 0, 0, 2})},
       "10.0.0.2"},
      {"v6 and link entries skipped, mapped v4 counts",
       {Addr(2, true, false, 17, {}), Addr(2, true, false, AF_INET6, v6), Addr(2, true, false, AF_INET6, mapped)},
       "192.168.1.9"},
      {"loopback address on a normal interface skipped",
       {Addr(2, true, false, AF_INET, {127, 0, 0, 5}), Addr(2, true, false, AF_INET, {172, 16, 0, 1})},
       "172.16.0.1"},
      {"nothing usable", {Addr(1, true, true, AF_INET, {127, 0, 0, 1})}, "connected to the network?"},
      {"no interfaces", {}, "connected to the network?"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const ExternalIPResult r = PickExternalIP(tc.addrs);
    // Address and error are folded into one string, so a case needs just one expected value.
    const std::string got = r.error.empty() ? std::to_string(r.ip[0]) + "." + std::to_string(r.ip[1]) + "." +
                                                  std::to_string(r.ip[2]) + "." + std::to_string(r.ip[3])
                                            : r.error;
    EXPECT_EQ(got, tc.want);
  }
  const ExternalIPResult host = ExternalIP();
  // The test machine may have no network, so either a non-loopback address or exactly this error
  // passes.
  EXPECT_TRUE(host.error.empty() ? host.ip[0] != 127 : host.error == "connected to the network?") << host.error;
}

TEST(FtpList, ParsesUnixListLines) {
  // The name is everything after the eighth column, so 张 三.jpg keeps its space, and a trailing
  // carriage return is dropped. Links stay in the list as Other with their arrow text, while the
  // dot folders and the total line give no entry.
  const struct {
    const char* line;
    std::optional<FtpListEntry::Kind> kind;
    const char* name;
  } cases[] = {
      {"drwxr-xr-x    2 0        0            4096 Mar 05 08:30 子目录\r", FtpListEntry::Kind::Directory, "子目录"},
      {"-rw-r--r--    1 0        0           10240 Mar 05  2023 张 三.jpg", FtpListEntry::Kind::File, "张 三.jpg"},
      {"lrwxrwxrwx    1 0        0               5 Mar 05 08:30 l -> a.jpg", FtpListEntry::Kind::Other, "l -> a.jpg"},
      {"drwxr-xr-x    2 0        0            4096 Mar 05 08:30 .", std::nullopt, ""},
      {"drwxr-xr-x    2 0        0            4096 Mar 05 08:30 ..", std::nullopt, ""},
      {"total 12", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.line);
    const auto e = ParseFtpListLine(tc.line);
    ASSERT_EQ(e.has_value(), tc.kind.has_value());
    if (!e) continue;
    EXPECT_EQ(e->kind, *tc.kind);
    EXPECT_EQ(e->name, tc.name);
  }
}

}  // namespace
}  // namespace qiv
