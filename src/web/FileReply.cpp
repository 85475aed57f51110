/*
 * Decides which bytes of a static file answer a request, writes the matching headers and streams
 * those bytes. OpenFile opens the file and records its size and modification time; ReplyForFile
 * weighs that version against the request's headers; SetFileHeaders describes the result. The same
 * FileVersion has to go to both, since the tag, the date and the range limits are derived from it.
 * FilePartBody then sends the chosen part in pieces of at most 64 KiB, so a large video is not
 * loaded into memory whole.
 */
#include "web/FileReply.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <limits>

namespace qiv::web {

namespace http = boost::beast::http;
using Clock = std::chrono::system_clock;

namespace {

// Long enough that a page and its video loops use their copies; short enough
// that a picture replaced on the station shows within minutes.
constexpr const char* kCacheControl = "public, max-age=300";

// Indexed by tm_wday, which starts at Sunday; fixed English names keep the dates independent of
// the locale.
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view ToStd(boost::beast::string_view s) { return {s.data(), s.size()}; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The quotes are part of the tag, so it compares directly with the header text. A size of 255
// modified 4096 ns after the epoch gives "ff-1000".
std::string ETag(const FileVersion& f) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(f.modified.time_since_epoch()).count();
  return fmt::format("\"{:x}-{:x}\"", f.size, ns);
}

// Digits only; a number beyond 64 bits stays at the largest value.
boost::optional<std::uint64_t> Number(std::string_view s) {
  if (s.empty()) return boost::none;
  std::uint64_t n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return boost::none;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // The test comes before the multiplication, so n never wraps; once at the largest value it
    // stays there for the remaining digits.
    n = n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10 ? std::numeric_limits<std::uint64_t>::max()
                                                                       : n * 10 + digit;
  }
  return n;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Opaque(std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; }

// If-None-Match: any listed tag (weakly compared) or "*".
bool NoneMatchHits(std::string_view list, const std::string& etag) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view tag = Trim(list.substr(0, comma));
    if (tag == "*" || Opaque(tag) == etag) return true;
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return false;
}

// HTTP dates have no fractions. A file changed at 12:00:00.7 must compare as 12:00:00, or it would
// look newer than its own Last-Modified and never get a 304.
Clock::time_point WholeSeconds(Clock::time_point t) { return std::chrono::floor<std::chrono::seconds>(t); }

bool NotModified(const http::fields& request, const FileVersion& file) {
  const auto noneMatch = request.find(http::field::if_none_match);
  // When If-None-Match is present it decides alone; the date is not consulted even if no tag
  // matches.
  if (noneMatch != request.end()) return NoneMatchHits(ToStd(noneMatch->value()), ETag(file));
  const auto since = request.find(http::field::if_modified_since);
  if (since == request.end()) return false;
  const auto date = ParseHttpDate(ToStd(since->value()));
  // A date that cannot be parsed counts as no match, so the file is sent.
  return date && WholeSeconds(file.modified) <= *date;
}

// If-Range: the range holds only for this very version (a strong tag or its exact date).
bool RangeStillApplies(const http::fields& request, const FileVersion& file) {
  const auto ifRange = request.find(http::field::if_range);
  if (ifRange == request.end()) return true;
  const std::string_view v = Trim(ToStd(ifRange->value()));
  if (v.starts_with('"')) return v == ETag(file);
  // A weak tag does not promise identical bytes, and a range is joined to bytes the client already
  // has.
  if (v.starts_with("W/")) return false;
  const auto date = ParseHttpDate(v);
  return date && *date == WholeSeconds(file.modified);
}

FileReply Whole(const FileVersion& file) { return {http::status::ok, 0, file.size}; }
FileReply Unsatisfiable() { return {http::status::range_not_satisfiable, 0, 0}; }

// "bytes=first-last", "bytes=first-" or "bytes=-suffix".
FileReply ByteRange(std::string_view rangeText, const FileVersion& file) {
  const size_t dash = rangeText.find('-');
  if (dash == std::string_view::npos) return Unsatisfiable();
  const std::string_view a = Trim(rangeText.substr(0, dash)), b = Trim(rangeText.substr(dash + 1));
  if (a.empty()) {
    const auto suffix = Number(b);
    if (!suffix || *suffix == 0 || file.size == 0) return Unsatisfiable();
    // For a file of 1000 bytes, "-200" gives offset 800 and length 200, while "-5000" is cut to
    // all 1000 bytes from offset 0.
    const std::uint64_t length = std::min(*suffix, file.size);
    return {http::status::partial_content, file.size - length, length};
  }
  const auto first = Number(a);
  // For an empty file size - 1 wraps to the largest value, which does no harm because the check of
  // first against the size refuses the range anyway.
  const auto last = b.empty() ? boost::optional<std::uint64_t>(file.size - 1) : Number(b);
  if (!first || !last || *first >= file.size || *last < *first) return Unsatisfiable();
  // Both ends are inclusive, hence the + 1: of 1000 bytes, "900-" gives length 100, and "900-4999"
  // is cut to the same.
  return {http::status::partial_content, *first, std::min(*last, file.size - 1) - *first + 1};
}

}  // namespace

bool FileReply::HasBody() const { return status == http::status::ok || status == http::status::partial_content; }

FileReply ReplyForFile(const http::fields& request, const FileVersion& file) {
  // The conditional headers come before the range, so a current copy gets a 304 even when a range
  // was asked for.
  if (NotModified(request, file)) return {http::status::not_modified, 0, 0};
  const auto range = request.find(http::field::range);
  if (range == request.end() || !RangeStillApplies(request, file)) return Whole(file);
  const std::string_view value = Trim(ToStd(range->value()));
  const size_t eq = value.find('=');
  if (eq == std::string_view::npos || !EqualsNoCase(Trim(value.substr(0, eq)), "bytes")) return Whole(file);
  const std::string_view rangeText = value.substr(eq + 1);
  if (rangeText.find(',') != std::string_view::npos) return Whole(file);
  return ByteRange(rangeText, file);
}

void SetFileHeaders(http::fields& response, const FileVersion& file, const FileReply& reply) {
  response.set(http::field::etag, ETag(file));
  response.set(http::field::last_modified, HttpDate(file.modified));
  response.set(http::field::cache_control, kCacheControl);
  response.set(http::field::accept_ranges, "bytes");
  // Offset 800 and length 200 of 1000 bytes read "bytes 800-999/1000". ByteRange gives each 206 a
  // length of at least 1, so the subtraction cannot wrap.
  if (reply.status == http::status::partial_content)
    response.set(http::field::content_range,
                 fmt::format("bytes {}-{}/{}", reply.offset, reply.offset + reply.length - 1, file.size));
  if (reply.status == http::status::range_not_satisfiable)
    response.set(http::field::content_range, fmt::format("bytes */{}", file.size));
  // A 304 has no body, and a length of 0 on it would be taken for the size of the file.
  if (reply.status != http::status::not_modified) response.set(http::field::content_length, std::to_string(reply.length));
}

std::string HttpDate(Clock::time_point t) {
  const std::time_t secs = Clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays.at(tm.tm_wday), tm.tm_mday, kMonths.at(tm.tm_mon),
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

boost::optional<Clock::time_point> ParseHttpDate(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": the one form browsers send back.
  const std::string s(Trim(text));
  char day[4] = {}, month[4] = {};
  int mday = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  // %n is not counted in the result, so a full match returns 7. If " GMT" is missing, used stays
  // 0, and text after it makes used too small; both fail the size comparison.
  if (std::sscanf(s.c_str(), "%3s, %d %3s %d %d:%d:%d GMT%n", day, &mday, month, &year, &hour, &minute, &second,
                  &used) != 7 ||
      static_cast<size_t>(used) != s.size())
    return boost::none;
  const auto m = std::find_if(kMonths.begin(), kMonths.end(), [&](const char* name) { return EqualsNoCase(name, month); });
  // Second 60 is a leap second, which timegm carries into the next minute.
  if (m == kMonths.end() || mday < 1 || mday > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60) return boost::none;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = static_cast<int>(m - kMonths.begin());
  tm.tm_mday = mday;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const std::time_t secs = ::timegm(&tm);
  // timegm reports failure as -1, so the one real time with that value, the second before the
  // epoch, is refused too.
  if (secs == -1) return boost::none;
  return Clock::from_time_t(secs);
}

// The serializer calls this until the returned flag says no more follows. Each buffer points into
// buf_, so it holds only until the next call overwrites it.
boost::optional<std::pair<FilePartBody::writer::const_buffers_type, bool>> FilePartBody::writer::get(
    boost::beast::error_code& ec) {
  const size_t amount = static_cast<size_t>(std::min<std::uint64_t>(remain_, sizeof buf_));
  ec = {};
  if (amount == 0) return boost::none;
  const size_t n = body_.file.read(buf_, amount, ec);
  if (ec) return boost::none;
  // The file has become shorter than when it was measured. The promised length can no longer be
  // met, so the send fails instead of ending early as if complete.
  if (n == 0) {
    ec = http::error::short_read;
    return boost::none;
  }
  remain_ -= n;
  return {{const_buffers_type(buf_, n), remain_ > 0}};
}

bool OpenFile(const std::filesystem::path& path, FilePartBody::value_type& body, FileVersion& version) {
  boost::beast::error_code ec;
  body.file.open(path.c_str(), boost::beast::file_mode::scan, ec);
  if (ec) return false;
  version.size = body.file.size(ec);
  std::error_code fec;
  const auto changed = std::filesystem::last_write_time(path, fec);
  if (ec || fec) return false;
  // file_clock may have another epoch than the system clock, so the time is converted before it
  // serves for tags and dates.
  version.modified = std::chrono::time_point_cast<Clock::duration>(std::chrono::file_clock::to_sys(changed));
  return true;
}

}  // namespace qiv::web
