// The static directory served under "/webs": how a request path maps to a
// file below the public directory. No request path reaches anything outside
// it — "..", percent-encoded dots and slashes, absolute paths and symbolic
// links that point out are refused — and only regular files are sent.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qiv::web {

struct StaticTarget {
  enum Kind {
    File,      // send `file`
    Listing,   // a directory without index.html: send `listing` (HTML)
    AddSlash,  // a directory named without its final "/": redirect there
    Missing,   // nothing to send (absent or refused)
  } kind = Missing;
  std::filesystem::path file;
  std::string listing;
};

// urlPath: the request path below the route prefix, still percent-encoded,
// beginning with "/" (for "/webs/resourse/moment.js": "/resourse/moment.js").
StaticTarget ResolveStatic(const std::filesystem::path& publicDir, std::string_view urlPath);

// The content type for a file name, by its extension.
std::string ContentTypeFor(const std::filesystem::path& file);

// Percent-decodes text; false when an escape is malformed.
bool PercentDecode(std::string_view text, std::string& out);

}  // namespace qiv::web
