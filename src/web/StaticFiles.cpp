/*
 * Turns a request path that is still percent-encoded into a file, a directory listing or a
 * redirect below the public directory. ResolveStatic decodes and splits the path, joins the names
 * to the real root, resolves every link and only then checks that the result still lies inside.
 * Each step that fails returns a default StaticTarget, whose kind is Missing, so the caller can't
 * tell an absent file from a refused one.
 */
#include "web/StaticFiles.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace qiv::web {

namespace fs = std::filesystem;

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoded path split into its names; false when it holds "..", a NUL or a bad escape.
bool SafeSegments(std::string_view urlPath, std::vector<std::string>& names) {
  // Decoding comes before splitting, so encoded dots and slashes count like plain ones:
  // "/a%2f%2e%2e/b" splits into "a", ".." and "b" and is refused.
  std::string decoded;
  if (!PercentDecode(urlPath, decoded) || decoded.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (start <= decoded.size()) {
    // After the last slash find gives npos, which min cuts to the size; start then passes the size
    // and the loop ends.
    const size_t end = std::min(decoded.find('/', start), decoded.size());
    std::string name = decoded.substr(start, end - start);
    if (name == "..") return false;
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    start = end + 1;
  }
  return true;
}

// Compares whole path components, not characters: "/srv/pub2" is not inside "/srv/pub". The root
// itself counts as inside.
bool Inside(const fs::path& root, const fs::path& p) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

// The real path of p when it lies inside root (every link resolved); empty otherwise.
fs::path ContainedRealPath(const fs::path& root, const fs::path& p) {
  std::error_code ec;
  // canonical fails for a path that does not exist, so an absent file gives the same empty result
  // as one outside the root.
  fs::path real = fs::canonical(p, ec);
  if (ec || !Inside(root, real)) return {};
  return real;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Bytes from 0x80 up stay as they are, which keeps UTF-8 names whole; a space becomes "%20".
std::string UrlEscapeName(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c >= 0x80) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir, fs::directory_options::skip_permission_denied)) {
    // An entry that cannot be examined is listed as a plain name instead of failing the whole
    // listing.
    std::error_code ec;
    names.push_back(e.path().filename().string() + (e.is_directory(ec) ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  std::string out = "<pre>\n";
  for (const std::string& n : names) out += "<a href=\"" + UrlEscapeName(n) + "\">" + HtmlEscape(n) + "</a>\n";
  out += "</pre>\n";
  return out;
}

}  // namespace

bool PercentDecode(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: "%41" has size 3 and passes at i = 0, while "%4" has size 2 and
    // is refused.
    if (i + 2 >= text.size()) return false;
    const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // "%41" gives 4 * 16 + 1 = 65, the letter A.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

StaticTarget ResolveStatic(const fs::path& publicDir, std::string_view urlPath) {
  std::vector<std::string> names;
  if (!SafeSegments(urlPath, names)) return {};
  std::error_code ec;
  // The root is resolved too; otherwise a public directory reached through a link would never
  // match the real paths compared with it.
  const fs::path root = fs::canonical(publicDir, ec);
  if (ec) return {};
  fs::path candidate = root;
  // The names hold no slash, so none is absolute and "/=" cannot replace the root.
  for (const std::string& n : names) candidate /= n;
  const fs::path real = ContainedRealPath(root, candidate);
  if (real.empty()) return {};
  if (fs::is_regular_file(real, ec)) return {StaticTarget::File, real, {}};
  if (!fs::is_directory(real, ec)) return {};
  // Without the final slash a browser would resolve a relative link against the parent: "a.css" in
  // "/webs/docs" would become "/webs/a.css".
  if (!urlPath.ends_with('/')) return {StaticTarget::AddSlash, {}, {}};
  // Checked again on its own, because index.html may itself be a link that leads outside the root.
  const fs::path index = ContainedRealPath(root, real / "index.html");
  if (!index.empty() && fs::is_regular_file(index, ec)) return {StaticTarget::File, index, {}};
  try {
    return {StaticTarget::Listing, {}, Listing(real)};
  } catch (const fs::filesystem_error&) {
    return {};
  }
}

std::string ContentTypeFor(const fs::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".map", "application/json"},          {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},   {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},               {".gif", "image/gif"},
      {".webp", "image/webp"},               {".ico", "image/x-icon"},
      {".bmp", "image/bmp"},                 {".ttf", "font/ttf"},
      {".otf", "font/otf"},                  {".woff", "font/woff"},
      {".woff2", "font/woff2"},              {".eot", "application/vnd.ms-fontobject"},
      {".mp4", "video/mp4"},                 {".webm", "video/webm"},
      {".mp3", "audio/mpeg"},                {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
  };
  // Lower-cased before the lookup, so "A.PNG" is an image too; a name without an extension gets
  // the default type.
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto it = kTypes.find(ext);
  return it != kTypes.end() ? it->second : "application/octet-stream";
}

}  // namespace qiv::web
