/*
 * Converts between instants and civil dates, and between instants and text. Parsing runs from text
 * to a CivilTime, through DaysFromCivil to a second count, and ends in FromUnix, which keeps the
 * nanoseconds in range; output goes back through Civil and CivilFromDays to the formatters. An
 * instant is held as UTC seconds, and the offset is added only when fields are read, so changing
 * the zone never moves the instant. Floor division keeps times before 1970 on the right day.
 */
#include "common/Time.h"

#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace qiv {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March here, so the leap day is the last day of its year and needs no
  // special case. 1970-01-01 becomes year 1969, day 306, and the sum comes to 719468 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil. Month number mp counts from March = 0, so mp 10 and 11 are January and
// February of the next civil year; day 0 gives mp 10, and the last line lifts 1969 to 1970.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// Rounds toward minus infinity where "/" rounds toward zero: FloorDiv(-1, 86400) is -1, which puts
// the second before 1970 at 23:59:59 of the previous day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Checks the length before it reads, so callers may pass a position past the end. After a failure
// out may hold a partial number.
bool ReadDigits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// m indexes the table, so it must already be known to be 1 to 12; ParseRFC3339 tests the month
// first in the same condition.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

class SystemClock final : public Clock {
 public:
  Time Now() const override { return Time::Now(); }
  MonoTime Monotonic() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

Time Time::FromUnix(int64_t seconds, int32_t nanos, int32_t offsetSeconds) {
  Time t;
  // Carries whole seconds out of nanos, which may be negative: 5 s and -1 ns become 4 s and
  // 999999999 ns. Equal and Before rely on nsec_ staying within 0 to 999999999.
  t.sec_ = seconds + FloorDiv(nanos, 1000000000);
  t.nsec_ = static_cast<int32_t>(nanos - FloorDiv(nanos, 1000000000) * 1000000000);
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::FromCivil(const CivilTime& c, int32_t offsetSeconds) {
  const int64_t days = DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day));
  const int64_t local = days * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
  return FromUnix(local - offsetSeconds, c.nanosecond, offsetSeconds);
}

Time Time::FromLocalCivil(const CivilTime& c) {
  // Guess with the offset at the naive instant, then correct once for a DST edge.
  const Time naive = FromCivil(c, 0);
  // In a zone that goes from -5 h to -4 h at 07:00 UTC, local 03:30 that day is first looked up at
  // 03:30 UTC and gets -5 h. That gives 08:30 UTC, where -4 h applies, so the second pass yields
  // 07:30 UTC.
  int32_t off = LocalOffsetAt(naive.Unix());
  Time t = FromCivil(c, off);
  const int32_t actual = LocalOffsetAt(t.Unix());
  if (actual != off) t = FromCivil(c, actual);
  return t;
}

Time Time::Now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  const int64_t sec = FloorDiv(ns, 1000000000);
  return FromUnix(sec, static_cast<int32_t>(ns - sec * 1000000000), LocalOffsetAt(sec));
}

int32_t LocalOffsetAt(int64_t unixSeconds) {
  const std::time_t tt = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  // A time the C library cannot convert is treated as UTC.
  if (localtime_r(&tt, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

Time Time::Local() const { return In(LocalOffsetAt(sec_)); }

CivilTime Time::Civil() const {
  const int64_t local = sec_ + offset_;
  const int64_t days = FloorDiv(local, 86400);
  const int64_t secs = local - days * 86400;
  CivilTime c;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanosecond = nsec_;
  return c;
}

std::optional<Time> Time::ParseRFC3339(std::string_view s) {
  CivilTime c;
  // The size test stands before the first direct index, s[4], because ReadDigits has only vouched
  // for the first four characters.
  if (!ReadDigits(s, 0, 4, c.year) || s.size() < 19 || s[4] != '-' || !ReadDigits(s, 5, 2, c.month) ||
      s[7] != '-' || !ReadDigits(s, 8, 2, c.day) || s[10] != 'T' || !ReadDigits(s, 11, 2, c.hour) ||
      s[13] != ':' || !ReadDigits(s, 14, 2, c.minute) || s[16] != ':' || !ReadDigits(s, 17, 2, c.second))
    return std::nullopt;
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > DaysInMonth(c.year, c.month) || c.hour > 23 ||
      c.minute > 59 || c.second > 59)
    return std::nullopt;
  size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    size_t digits = 0;
    int64_t frac = 0;
    // Digits after the ninth are counted and skipped, not rounded, so frac cannot overflow.
    for (++pos; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++digits)
      if (digits < 9) frac = frac * 10 + (s[pos] - '0');
    if (digits == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".5" is read as 5 and multiplied by ten eight times
    // to 500000000.
    for (size_t i = digits; i < 9; ++i) frac *= 10;
    c.nanosecond = static_cast<int32_t>(frac);
  }
  int32_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int hh = 0, mm = 0;
    if (!ReadDigits(s, pos + 1, 2, hh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !ReadDigits(s, pos + 4, 2, mm) || hh > 23 || mm > 59)
      return std::nullopt;
    // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800; the sign covers the minutes too.
    offset = (hh * 3600 + mm * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Text left over after the zone makes the whole value invalid.
  if (pos != s.size()) return std::nullopt;
  return FromCivil(c, offset);
}

std::string Time::RFC3339() const {
  const CivilTime c = Civil();
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour,
                                c.minute, c.second);
  if (nsec_ != 0) {
    // The padding to nine digits keeps leading zeros: 5000000 ns is "005000000" and trims to
    // "005".
    std::string frac = fmt::format("{:09d}", nsec_);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  if (offset_ == 0) return out + "Z";
  const int32_t a = offset_ < 0 ? -offset_ : offset_;
  return out + fmt::format("{}{:02d}:{:02d}", offset_ < 0 ? '-' : '+', a / 3600, a / 60 % 60);
}

std::string Time::DateTimeText() const {
  const CivilTime c = Civil();
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute,
                     c.second);
}

std::string Time::CompactDateText() const {
  const CivilTime c = Civil();
  return fmt::format("{:04d}{:02d}{:02d}", c.year, c.month, c.day);
}

Time Time::Add(std::chrono::nanoseconds d) const {
  const int64_t ns = d.count();
  // The nanosecond sum lies between -999999999 and 1999999998, which fits 32 bits; FromUnix
  // carries it into the seconds.
  return FromUnix(sec_ + ns / 1000000000, static_cast<int32_t>(nsec_ + ns % 1000000000), offset_);
}

std::chrono::nanoseconds Time::Sub(const Time& o) const {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t ds = sec_ - o.sec_;
  // The margin of one second leaves room for the nanosecond difference added below. About 292
  // years is the limit, so subtracting the zero time from a present-day time returns the maximum.
  if (ds > kMax / 1000000000 - 1) return std::chrono::nanoseconds(kMax);
  if (ds < kMin / 1000000000 + 1) return std::chrono::nanoseconds(kMin);
  return std::chrono::nanoseconds(ds * 1000000000 + (nsec_ - o.nsec_));
}

const Clock& Clock::System() {
  // Built on first use, which C++ makes safe across threads.
  static const SystemClock clock;
  return clock;
}

}  // namespace qiv
