// How a static file is answered: whole (200), one byte range of it (206,
// so videos can seek), not at all when the browser's copy is current (304),
// or 416 for a range outside the file. Every answer carries validators
// (ETag, Last-Modified) and a cache lifetime, so the page's fonts, scripts
// and media are not fetched again on every load or every loop of a video.
//
// Several ranges in one request, and ranges of other units, are answered
// with the whole file, as HTTP allows.
#pragma once

#include <boost/beast/core/file.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/optional.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace qiv::web {

// What identifies one version of a file.
struct FileVersion {
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
};

struct FileReply {
  boost::beast::http::status status = boost::beast::http::status::ok;
  std::uint64_t offset = 0, length = 0;  // the bytes of the file the body holds
  bool HasBody() const;
};

// The answer to a GET or HEAD, from the request's Range and conditional headers.
FileReply ReplyForFile(const boost::beast::http::fields& request, const FileVersion& file);

// Sets the headers of that answer: validators, cache lifetime, ranges.
void SetFileHeaders(boost::beast::http::fields& response, const FileVersion& file, const FileReply& reply);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), whatever the process's locale.
std::string HttpDate(std::chrono::system_clock::time_point t);
boost::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

// A Beast body that sends `length` bytes of an open file from `offset`.
struct FilePartBody {
  struct value_type {
    boost::beast::file file;
    std::uint64_t offset = 0, length = 0;
  };

  static std::uint64_t size(const value_type& body) { return body.length; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body), remain_(body.length) {}

    void init(boost::beast::error_code& ec) { body_.file.seek(body_.offset, ec); }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec);

   private:
    value_type& body_;
    std::uint64_t remain_;
    char buf_[64 * 1024];
  };
};

// Opens a file for sending; false when it cannot be read.
bool OpenFile(const std::filesystem::path& path, FilePartBody::value_type& body, FileVersion& version);

}  // namespace qiv::web
