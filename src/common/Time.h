// Time: a point in time that keeps the zone offset it was read or made with.
// Times read from JSON are written back in the zone they carry; the zero value
// is 0001-01-01 00:00:00 UTC and means "never".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qiv {

struct CivilTime {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int32_t nanosecond = 0;
};

class Time {
 public:
  Time() = default;  // the zero time

  static Time FromUnix(int64_t seconds, int32_t nanos, int32_t offsetSeconds);
  // From a civil date and time in the zone with the given offset.
  static Time FromCivil(const CivilTime& civil, int32_t offsetSeconds);
  // From a civil date and time in the station's local zone.
  static Time FromLocalCivil(const CivilTime& civil);
  static Time Now();  // wall clock, in the station's local zone

  // RFC 3339 with an optional fraction ("2024-03-05T08:30:00+08:00",
  // "2024-03-05T00:30:00.5Z"); none for any other layout.
  static std::optional<Time> ParseRFC3339(std::string_view text);
  // RFC 3339 with the fraction trimmed of trailing zeros, "Z" for offset 0.
  std::string RFC3339() const;

  // "yyyy-MM-dd HH:mm:ss" in the zone the time carries.
  std::string DateTimeText() const;
  // "yyyyMMdd" in the zone the time carries.
  std::string CompactDateText() const;

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  int64_t Unix() const { return sec_; }
  int32_t Nanos() const { return nsec_; }
  int32_t Offset() const { return offset_; }
  CivilTime Civil() const;  // fields in the zone the time carries

  Time In(int32_t offsetSeconds) const { return FromUnix(sec_, nsec_, offsetSeconds); }
  Time Local() const;  // same instant in the station's local zone
  Time UTC() const { return In(0); }
  Time Add(std::chrono::nanoseconds d) const;
  // this - other, saturated to the range of nanoseconds.
  std::chrono::nanoseconds Sub(const Time& other) const;

  bool Equal(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  bool Before(const Time& o) const { return sec_ < o.sec_ || (sec_ == o.sec_ && nsec_ < o.nsec_); }
  bool After(const Time& o) const { return o.Before(*this); }
  friend bool operator==(const Time&, const Time&) = default;

  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

 private:
  int64_t sec_ = kZeroUnix;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;  // seconds east of UTC
};

// Offset of the station's local zone at the given unix second.
int32_t LocalOffsetAt(int64_t unixSeconds);

// A point on the monotonic clock, which never steps with the wall clock.
using MonoTime = std::chrono::steady_clock::time_point;

// Source of "now" for every rule that depends on the clock; tests install a
// manual clock. Now() is the wall clock, for times shown or stored (and the
// log's day switch); Monotonic() is for elapsed-time rules (repeat filters,
// intervals), so that setting the station's clock back or forth does not
// stretch or cut them.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() const = 0;
  virtual MonoTime Monotonic() const = 0;
  static const Clock& System();
};

}  // namespace qiv
