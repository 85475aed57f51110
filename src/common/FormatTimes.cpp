/*
 * Fills a date pattern by replacing its tokens one after another with the civil time's fields.
 * Tokens are case-sensitive: MM is the month, mm the minute.
 */
#include "common/FormatTimes.h"

#include <fmt/format.h>

namespace qiv {
namespace {

void ReplaceAll(std::string& s, std::string_view token, const std::string& with) {
  for (size_t pos = s.find(token); pos != std::string::npos; pos = s.find(token, pos + with.size()))
    s.replace(pos, token.size(), with);
}

}  // namespace

std::string FormatTimes(const Time& t, std::string format) {
  const CivilTime c = t.Civil();
  const bool chineseMonth = format.find("月") != std::string::npos;
  const bool chineseDay = format.find("日") != std::string::npos;
  // YYYY must go before YY, which would otherwise match twice inside it and turn 2024 into "2424".
  ReplaceAll(format, "YYYY", fmt::format("{:04d}", c.year));
  ReplaceAll(format, "YY", fmt::format("{:02d}", c.year % 100));
  // No zero padding beside 月 or 日: 5 March gives "3月5日" for "MM月DD日", but "03-05" for "MM-DD".
  ReplaceAll(format, "MM", chineseMonth ? std::to_string(c.month) : fmt::format("{:02d}", c.month));
  ReplaceAll(format, "DD", chineseDay ? std::to_string(c.day) : fmt::format("{:02d}", c.day));
  ReplaceAll(format, "HH", fmt::format("{:02d}", c.hour));
  ReplaceAll(format, "mm", fmt::format("{:02d}", c.minute));
  ReplaceAll(format, "ss", fmt::format("{:02d}", c.second));
  return format;
}

}  // namespace qiv
