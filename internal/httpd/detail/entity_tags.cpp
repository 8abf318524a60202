/*
 * Makes strong entity tags from a content hash and tests If-Match, If-None-Match and If-Range
 * values against them. skipEntityTag walks each value one quoted tag at a time, checking the tag's
 * bytes and returning what follows it.
 */
#include "internal/httpd/detail/entity_tags.hpp"

#include <optional>

#include <fmt/format.h>

#include "internal/httpd/http.hpp"

namespace corvane::httpd::detail {
namespace {

// Skips one entity tag ("x" or W/"x") at the front; nullopt when malformed.
std::optional<std::string_view> skipEntityTag(std::string_view s) {
  if (s.starts_with("W/")) s.remove_prefix(2);
  if (s.empty() || s[0] != '"') return std::nullopt;
  for (size_t i = 1; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return s.substr(i + 1);
    // Inside the quotes only 0x21, 0x23 to 0x7E and bytes from 0x80 up pass; any other byte, or a
    // missing closing quote, makes the tag malformed.
    if (c != 0x21 && (c < 0x23 || c == 0x7F)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string EntityTag(uint64_t hash, std::string_view suffix) {
  return suffix.empty() ? fmt::format("\"{:016x}\"", hash)
                        : fmt::format("\"{:016x}-{}\"", hash, suffix);
}

bool MatchesTag(std::string_view list, std::string_view etag, Compare compare) {
  for (;;) {
    list = TrimSpace(list);
    if (list.empty()) return false;
    if (list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list[0] == '*') return true;
    auto rest = skipEntityTag(list);
    if (!rest) return false;
    // The tag is the consumed prefix, W/ and quotes included, so once W/ is removed it compares
    // with the quoted etag as is: W/"ab" becomes "ab".
    std::string_view tag = list.substr(0, list.size() - rest->size());
    const bool weak = tag.starts_with("W/");
    if (weak) tag.remove_prefix(2);
    if (!etag.empty() && tag == etag && (!weak || compare == Compare::kWeak)) return true;
    list = *rest;
  }
}

bool IfRangeHolds(std::string_view value, std::string_view etag) {
  value = TrimSpace(value);
  auto rest = skipEntityTag(value);
  // A W/ prefix fails here even when the tag itself matches, and trailing text after the tag also
  // fails.
  return rest && TrimSpace(*rest).empty() && !value.starts_with("W/") && !etag.empty() &&
         value == etag;
}

}  // namespace corvane::httpd::detail
