// Answers for static files: byte ranges (206 / 416 / whole), the browser's
// conditional requests (304), the If-Range guard and the HTTP date form.
#include <gtest/gtest.h>

#include <clocale>

#include "web/FileReply.h"

namespace qiv::web {
namespace {

namespace http = boost::beast::http;
using std::chrono::seconds;

// 784111777 is 08:49:37 GMT on 6 November 1994. The extra 250 ms make the file newer than any
// whole-second date can say, so the table shows that the comparison with a client's date drops the
// fraction: kDate must still count as the file's own time.
const FileVersion kFile{1000, std::chrono::system_clock::from_time_t(784111777) + std::chrono::milliseconds(250)};
constexpr const char* kDate = "Sun, 06 Nov 1994 08:49:37 GMT";  // kFile's time, whole seconds

// One request and the answer expected for it. offset and length describe the slice of the file to
// send: "bytes=900-" on 1000 bytes gives offset 900 and length 1000 - 900 = 100. Both are 0 for
// 304 and 416, which send no part of the file.
struct Case {
  const char* name;
  std::vector<std::pair<http::field, std::string>> request;
  http::status status;
  std::uint64_t offset, length;
  const char* contentRange;  // "" when absent
};

std::string Header(const http::fields& h, http::field name) { return std::string(h[name]); }

// Asks SetFileHeaders for the tag with a default reply. That is enough because the tag belongs to
// the file's version and not to the slice sent; the table test expects this same tag beside every
// status.
std::string ETagOf(const FileVersion& f) {
  http::fields h;
  SetFileHeaders(h, f, {});
  return Header(h, http::field::etag);
}

TEST(FileReply, RangesAndConditionalRequests) {
  // The tag is taken from the code and not spelled out, so the cases hold whatever its format is.
  // They only rely on it being a strong tag that can be quoted back, or made weak with a W/
  // prefix.
  const std::string etag = ETagOf(kFile);
  const auto ok = http::status::ok, partial = http::status::partial_content,
             bad = http::status::range_not_satisfiable, same = http::status::not_modified;
  // An end past the file is cut to the last byte, so 990-5000 becomes 990-999, 10 bytes. A bytes
  // range that cannot be read or met gives 416, while several ranges or another unit are ignored
  // and the whole file is sent. In "If-None-Match misses" the date alone would give 304; the
  // expected 200 shows that If-None-Match, when present, decides and the date is not looked at.
  const std::vector<Case> cases = {
      {"no range", {}, ok, 0, 1000, ""},
      {"first bytes", {{http::field::range, "bytes=0-99"}}, partial, 0, 100, "bytes 0-99/1000"},
      {"middle", {{http::field::range, "bytes=500-500"}}, partial, 500, 1, "bytes 500-500/1000"},
      {"open end", {{http::field::range, "bytes=900-"}}, partial, 900, 100, "bytes 900-999/1000"},
      {"end past the file", {{http::field::range, "bytes=990-5000"}}, partial, 990, 10, "bytes 990-999/1000"},
      {"suffix", {{http::field::range, "bytes=-10"}}, partial, 990, 10, "bytes 990-999/1000"},
      {"suffix longer than the file", {{http::field::range, "bytes=-5000"}}, partial, 0, 1000, "bytes 0-999/1000"},
      {"unit in capitals, spaces", {{http::field::range, " Bytes = 1-2 "}}, partial, 1, 2, "bytes 1-2/1000"},
      {"huge end", {{http::field::range, "bytes=0-99999999999999999999999"}}, partial, 0, 1000, "bytes 0-999/1000"},
      {"start at the end", {{http::field::range, "bytes=1000-"}}, bad, 0, 0, "bytes */1000"},
      {"last before first", {{http::field::range, "bytes=50-10"}}, bad, 0, 0, "bytes */1000"},
      {"empty suffix", {{http::field::range, "bytes=-0"}}, bad, 0, 0, "bytes */1000"},
      {"not a number", {{http::field::range, "bytes=a-b"}}, bad, 0, 0, "bytes */1000"},
      {"no dash", {{http::field::range, "bytes=12"}}, bad, 0, 0, "bytes */1000"},
      {"several ranges: whole file", {{http::field::range, "bytes=0-1,5-6"}}, ok, 0, 1000, ""},
      {"other unit: whole file", {{http::field::range, "items=0-1"}}, ok, 0, 1000, ""},
      {"If-Range with the tag", {{http::field::range, "bytes=0-9"}, {http::field::if_range, etag}}, partial, 0, 10, "bytes 0-9/1000"},
      {"If-Range with the date", {{http::field::range, "bytes=0-9"}, {http::field::if_range, kDate}}, partial, 0, 10, "bytes 0-9/1000"},
      {"If-Range with an old tag", {{http::field::range, "bytes=0-9"}, {http::field::if_range, "\"old\""}}, ok, 0, 1000, ""},
      {"If-Range with a weak tag", {{http::field::range, "bytes=0-9"}, {http::field::if_range, "W/" + etag}}, ok, 0, 1000, ""},
      {"If-None-Match hits", {{http::field::if_none_match, "\"x\", " + etag}}, same, 0, 0, ""},
      {"If-None-Match weak hits", {{http::field::if_none_match, "W/" + etag}}, same, 0, 0, ""},
      {"If-None-Match star", {{http::field::if_none_match, "*"}}, same, 0, 0, ""},
      {"If-None-Match misses", {{http::field::if_none_match, "\"x\""}, {http::field::if_modified_since, kDate}}, ok, 0, 1000, ""},
      {"If-Modified-Since same second", {{http::field::if_modified_since, kDate}}, same, 0, 0, ""},
      {"If-Modified-Since later", {{http::field::if_modified_since, "Mon, 07 Nov 1994 00:00:00 GMT"}}, same, 0, 0, ""},
      {"If-Modified-Since earlier", {{http::field::if_modified_since, "Sun, 06 Nov 1994 08:49:36 GMT"}}, ok, 0, 1000, ""},
      {"If-Modified-Since unreadable", {{http::field::if_modified_since, "yesterday"}}, ok, 0, 1000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::fields request;
    // set() replaces a field of the same name, so a case can give each field only once.
    for (const auto& [name, value] : c.request) request.set(name, value);
    const FileReply reply = ReplyForFile(request, kFile);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.offset, c.offset);
    EXPECT_EQ(reply.length, c.length);
    http::fields response;
    // The headers are built from the reply just computed, so a wrong offset or length also shows
    // up in Content-Range and Content-Length.
    SetFileHeaders(response, kFile, reply);
    EXPECT_EQ(Header(response, http::field::content_range), c.contentRange);
    EXPECT_EQ(Header(response, http::field::etag), etag);
    EXPECT_EQ(Header(response, http::field::last_modified), kDate);
    EXPECT_EQ(Header(response, http::field::cache_control), "public, max-age=300");
    EXPECT_EQ(Header(response, http::field::accept_ranges), "bytes");
    // A 304 has no body and must not announce a length. A 416 does carry the header, with the
    // value 0.
    if (c.status == same) {
      EXPECT_EQ(response.count(http::field::content_length), 0u);
    } else {
      EXPECT_EQ(Header(response, http::field::content_length), std::to_string(c.length));
    }
  }
}

TEST(FileReply, EmptyFileHasNoRange) {
  // With size 0 even the first byte lies past the end, so "0-" starts at the size just as "1000-"
  // does for kFile, and a suffix has no last byte to give. Neither may turn into a 206 of length
  // 0.
  const FileVersion empty{0, kFile.modified};
  http::fields request;
  request.set(http::field::range, "bytes=0-");
  EXPECT_EQ(ReplyForFile(request, empty).status, http::status::range_not_satisfiable);
  request.set(http::field::range, "bytes=-1");
  EXPECT_EQ(ReplyForFile(request, empty).status, http::status::range_not_satisfiable);
}

TEST(FileReply, AnotherVersionHasAnotherTag) {
  EXPECT_NE(ETagOf(kFile), ETagOf({kFile.size + 1, kFile.modified}));
  // One millisecond more leaves the HTTP date unchanged, 250 ms and 251 ms being in the same
  // second. Only the tag can tell these two versions apart, so it must use the time at full
  // precision.
  EXPECT_NE(ETagOf(kFile), ETagOf({kFile.size, kFile.modified + std::chrono::milliseconds(1)}));
}

TEST(FileReply, HttpDatesAreEnglishInAnyLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // setlocale with a null pointer only asks for the current locale. Its result may be overwritten
  // by the next call, so it is copied before the locale changes.
  const std::string saved = previous ? previous : "C";
  std::setlocale(LC_ALL, "zh_CN.UTF-8");  // where installed: names of days and months would be Chinese
  EXPECT_EQ(HttpDate(kFile.modified), kDate);
  // The locale belongs to the whole process, so it is put back for the tests that run later. The
  // check above is an EXPECT so that a failure still reaches this line.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_TRUE(ParseHttpDate(kDate) == std::chrono::system_clock::from_time_t(784111777));
  // The epoch is a valid date whose count is zero; it must not be confused with the result for an
  // unreadable date.
  EXPECT_TRUE(ParseHttpDate("Thu, 01 Jan 1970 00:00:00 GMT") == std::chrono::system_clock::from_time_t(0));
  // Each text breaks one thing: nothing at all, no zone, an unknown month, day 32, hour 25, text
  // after the end, and the older form with a full day name and a two-digit year.
  for (const char* bad : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 32 Nov 1994 08:49:37 GMT",
                          "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT trailing", "Sunday, 06-Nov-94 08:49:37 GMT"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseHttpDate(bad));
  }
}

}  // namespace
}  // namespace qiv::web
