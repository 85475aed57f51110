/*
 * Chooses the CORS headers of an answer by comparing the request's Origin with its Host, telling
 * apart the service's own page, a foreign page and a request without an Origin.
 */
#include "web/Cors.h"

#include <string>

namespace qiv::web {

namespace http = boost::beast::http;

namespace {

// The page's origin is the address it was loaded from, which is the Host it
// sends its requests to.
bool SameOrigin(const http::fields& request) {
  const auto origin = request.find(http::field::origin);
  const auto host = request.find(http::field::host);
  if (origin == request.end() || host == request.end()) return false;
  return origin->value() == "http://" + std::string(host->value());
}

}  // namespace

void SetCors(http::fields& answer, const http::fields& request) {
  const bool fromPage = request.find(http::field::origin) != request.end();
  const bool own = SameOrigin(request);
  answer.set("Access-Control-Allow-Origin", own ? request[http::field::origin] : "*");
  answer.set("Access-Control-Allow-Headers", "Content-Type,AccessToken,X-CSRF-Token, Authorization, Token,X-Token,X-User-Id");
  answer.set("Access-Control-Allow-Methods", "POST, GET, OPTIONS,DELETE,PUT");
  answer.set("Access-Control-Expose-Headers",
             "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers, Content-Type");
  if (own || !fromPage) answer.set("Access-Control-Allow-Credentials", "true");
  // The answer depends on the Origin, so a cache must not reuse it for a page of another origin.
  if (fromPage) answer.set(http::field::vary, "Origin");
}

}  // namespace qiv::web
