/*
 * Checks Time as an instant that carries its zone offset: the zero value, strict RFC 3339 parsing
 * and printing, differences, and conversion to UTC and date text. Parsing returns an optional, so
 * bad text shows up as an empty result.
 */
#include <gtest/gtest.h>

#include "common/Time.h"

namespace qiv {
namespace {

TEST(Time, ZeroValue) {
  Time t;
  EXPECT_TRUE(t.IsZero());
  EXPECT_EQ(t.RFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(t.DateTimeText(), "0001-01-01 00:00:00");
}

TEST(Time, Rfc3339RoundTripKeepsZone) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2024-03-05T08:30:00+08:00", "2024-03-05T08:30:00+08:00"},
      {"2024-03-05T00:30:00Z", "2024-03-05T00:30:00Z"},
      {"2024-03-05T00:30:00.500Z", "2024-03-05T00:30:00.5Z"},
      {"2024-02-29T23:59:59.123456789-05:30", "2024-02-29T23:59:59.123456789-05:30"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = Time::ParseRFC3339(c.in);
    ASSERT_TRUE(t.has_value());
    // The offset is printed as it was read, not turned into UTC. Trailing zeros of the fraction
    // go, so .500 becomes .5, while nine digits survive in full.
    EXPECT_EQ(t->RFC3339(), c.out);
  }
  EXPECT_EQ(Time::ParseRFC3339("2024-03-05T08:30:00+08:00")->Unix(), 1709598600);
}

TEST(Time, Rfc3339RejectsOtherLayouts) {
  // Among the near misses are a day that February lacks, an offset without its colon, a dot
  // without digits and text after the zone.
  for (const char* bad : {"2024-03-05 08:30:00+08:00", "2024-03-05T08:30:00", "2024-03-05", "", "2024-02-30T00:00:00Z",
                          "2024-03-05T08:30:00+0800", "2024-03-05T08:30:00.Z", "2024-03-05T08:30:00Zx"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Time::ParseRFC3339(bad).has_value());
  }
}

TEST(Time, SubAndCivil) {
  auto a = *Time::ParseRFC3339("2024-03-05T08:30:00+08:00");
  auto b = a.Add(std::chrono::milliseconds(4900));
  EXPECT_EQ(b.Sub(a), std::chrono::milliseconds(4900));
  EXPECT_EQ(a.UTC().DateTimeText(), "2024-03-05 00:30:00");
  EXPECT_EQ(a.CompactDateText(), "20240305");
  EXPECT_GT(Time::Now().Sub(Time{}).count(), 0);  // saturates instead of overflowing
}

}  // namespace
}  // namespace qiv
