/*
 * Applies the framing checks to a parsed request head. codings() flattens all Transfer-Encoding
 * fields into one list of coding names; that list, together with the Host fields, decides the
 * result.
 */
#include "internal/httpd/detail/framing.hpp"

#include <string_view>
#include <vector>

namespace corvane::httpd::detail {
namespace {

// The non-empty elements of the fields' comma-separated lists, in order.
std::vector<std::string_view> codings(const std::vector<std::string_view>& fields) {
  std::vector<std::string_view> out;
  for (std::string_view field : fields) {
    for (;;) {
      const size_t comma = field.find(',');
      if (std::string_view element = TrimSpace(field.substr(0, comma)); !element.empty()) {
        out.push_back(element);
      }
      if (comma == std::string_view::npos) break;
      field.remove_prefix(comma + 1);
    }
  }
  return out;
}

}  // namespace

Framing CheckFraming(const Headers& headers, int version) {
  const auto fields = headers.Values("Transfer-Encoding");
  if (!fields.empty()) {
    if (version < 11 || headers.Has("Content-Length")) return Framing::kAmbiguous;
    const auto list = codings(fields);
    // The comparison ignores case, so "gzip, Chunked" passes this test, and the size check below
    // then answers kUnknownCoding.
    if (list.empty() || !EqualFold(list.back(), "chunked")) return Framing::kAmbiguous;
    for (size_t i = 0; i + 1 < list.size(); ++i) {
      if (EqualFold(list[i], "chunked")) return Framing::kAmbiguous;
    }
    if (list.size() > 1) return Framing::kUnknownCoding;
  }
  // This check applies even when there is no Transfer-Encoding; an HTTP/1.0 request needs no Host.
  if (version >= 11 && headers.Values("Host").size() != 1) return Framing::kAmbiguous;
  return Framing::kSound;
}

}  // namespace corvane::httpd::detail
