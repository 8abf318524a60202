/*
 * Picks the Content-Type of a static file. The extension after the last dot of the name's last
 * path element is lower-cased and looked up in a fixed table. A name with no dot, or with an
 * unlisted extension, falls back to scanning the content's first 512 bytes for control bytes.
 */
#include "internal/httpd/detail/content_type.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace corvane::httpd::detail {
namespace {

// Types by lower-case extension. Anything else is sniffed (sniffType).
constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
};

std::string_view sniffType(std::string_view data) {
  // substr clamps to the data's size, so shorter data is scanned whole and empty data comes out as
  // plain text.
  for (unsigned char c : data.substr(0, 512)) {
    // The gaps in these ranges let tab, line feed, form feed, carriage return and escape (0x09,
    // 0x0A, 0x0C, 0x0D, 0x1B) through as text.
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

}  // namespace

std::string_view ContentType(std::string_view name, std::string_view data) {
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is the base:
  // "a/b.JS" gives "b.JS", and "x.js" stays "x.js".
  std::string_view base = name.substr(name.rfind('/') + 1);
  if (size_t dot = base.rfind('.'); dot != std::string_view::npos) {
    // The dot is kept, as the table's keys carry it; a dot in a folder name is never seen, because
    // base starts after the last slash.
    std::string ext(base.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return sniffType(data);
}

}  // namespace corvane::httpd::detail
