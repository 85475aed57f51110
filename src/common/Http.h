// SendPostRequest: one HTTP POST, the whole answer body and status code back.
// A status outside 200-299 is not an error here; callers get it with the body.
// Every request has a connect limit (name lookup included) and a total limit:
// a server that accepts and then never answers gives the error "请求失败: ..."
// once the limit passes.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace qiv {

using PostData = std::variant<std::monostate, std::string, std::vector<unsigned char>, std::map<std::string, std::string>>;

// Room left past a received body's end: a JSON reader may read up to 64
// bytes beyond its text (simdjson's SIMDJSON_PADDING), and with this room it
// reads the body in place instead of a padded copy.
inline constexpr size_t kBodyReadAhead = 64;

struct PostResult {
  std::string body;  // its capacity leaves kBodyReadAhead bytes when the length was announced
  long status = 0;
  std::string error;  // empty: no error
};

struct PostLimits {
  std::chrono::milliseconds connect{3000};  // TCP connect
  std::chrono::milliseconds total{10000};   // whole request, answer body included
  const std::atomic<bool>* abort = nullptr;  // set: the request ends early with an error
  // The answer body, whether the server announces its length or not: a
  // larger one ends the request with an error instead of filling memory.
  size_t maxBody = size_t{128} << 20;
};

// contentType "application/json" takes text or bytes unchanged;
// "application/x-www-form-urlencoded" takes a map (keys ascending, URL-escaped);
// any other type is refused without sending anything.
PostResult SendPostRequest(const std::string& sendurl, const PostData& data, const std::string& contentType,
                           PostLimits limits = {});

}  // namespace qiv
