#include "common/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "common/Guard.h"
#include "common/HugePages.h"

namespace qiv {
namespace {

constexpr long kReceivePiece = 256 * 1024;

// The answer body as it arrives. The length the server announces (and
// kBodyReadAhead) is reserved at the first piece, so that a large answer is
// not copied again and again as it grows; an announced length beyond
// kMaxReserve is not trusted that far.
struct BodySink {
  static constexpr curl_off_t kMaxReserve = curl_off_t{256} << 20;
  CURL* curl;
  size_t maxBody;
  std::string body;
  bool tooLarge = false;
};

size_t AppendBody(char* data, size_t size, size_t n, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  if (sink.body.empty()) {
    curl_off_t announced = -1;
    if (curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0) {
      const auto length = std::min({announced, BodySink::kMaxReserve, static_cast<curl_off_t>(sink.maxBody)});
      sink.body.reserve(static_cast<size_t>(length) + kBodyReadAhead);
      AdviseHugePages(sink.body);
    }
  }
  if (size * n > sink.maxBody - sink.body.size()) {
    sink.tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  sink.body.append(data, size * n);
  return size * n;
}

// Escaping as a URL query component: letters, digits and "-_.~" stay, a
// space becomes "+", every other byte becomes %XX.
std::string QueryEscape(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Body for the content type, or an error text; throws for form data of the wrong kind.
bool BuildBody(const PostData& data, const std::string& contentType, std::string& body, PostResult& r) {
  if (contentType == "application/json") {
    if (const auto* s = std::get_if<std::string>(&data)) {
      body = *s;
    } else if (const auto* b = std::get_if<std::vector<unsigned char>>(&data)) {
      body.assign(b->begin(), b->end());
    } else {
      r.error = "传入的 data 既不是字符串也不是字节切片";
      return false;
    }
    return true;
  }
  if (contentType == "application/x-www-form-urlencoded") {
    const auto& form = std::get<std::map<std::string, std::string>>(data);  // wrong kind: guard failure
    for (const auto& [k, v] : form) {
      if (!body.empty()) body += '&';
      body += QueryEscape(k) + "=" + QueryEscape(v);
    }
    return true;
  }
  r.error = "不支持的 Content-Type: " + contentType;
  return false;
}

// Progress callback: a non-zero answer ends the transfer.
int AbortRequested(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

}  // namespace

PostResult SendPostRequest(const std::string& sendurl, const PostData& data, const std::string& contentType,
                           PostLimits limits) {
  return Guard("SendPostRequest", [&]() -> PostResult {
    PostResult r;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    std::string body;
    if (!BuildBody(data, contentType, body, r)) return r;

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str()), &curl_slist_free_all);
    // No "Expect: 100-continue": servers that do not answer it would delay larger bodies by a second.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    CURL* c = curl.get();
    BodySink response{c, limits.maxBody, {}};
    curl_easy_setopt(c, CURLOPT_URL, sendurl.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response);
    // Larger pieces than the default 16 KB: an agenda answer runs to megabytes.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceivePiece);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBody));
    if (limits.abort != nullptr) {
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &AbortRequested);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(limits.abort));
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode rc = curl_easy_perform(c);
    if (response.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
      r.error = "读取响应体失败: answer body larger than " + std::to_string(limits.maxBody) + " bytes";
      return r;
    }
    if (rc == CURLE_WRITE_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE) {
      r.error = std::string("读取响应体失败: ") + curl_easy_strerror(rc);
      return r;
    }
    if (rc != CURLE_OK) {
      r.error = std::string("请求失败: ") + curl_easy_strerror(rc);
      return r;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    r.body = std::move(response.body);
    return r;
  });
}

}  // namespace qiv
