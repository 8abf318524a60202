/*
 * Picks the Cache-Control value by whether a static file's name looks like a content-hashed build
 * output.
 */
#include "internal/httpd/detail/cache_policy.hpp"

#include <cctype>

namespace corvane::httpd::detail {
namespace {

constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
constexpr std::string_view kRevalidate = "no-cache";

bool isHashChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }

}  // namespace

std::string_view CacheControl(std::string_view name) {
  return IsHashedAsset(name) ? kImmutable : kRevalidate;
}

bool IsHashedAsset(std::string_view name) {
  constexpr size_t kHashLength = 8;
  if (!name.starts_with("assets/")) return false;
  // The '/' is always found, since the name starts with "assets/".
  std::string_view base = name.substr(name.rfind('/') + 1);
  // Only one compressed suffix is removed.
  for (std::string_view copy : {".gz", ".br"}) {
    if (base.ends_with(copy)) {
      base.remove_suffix(copy.size());
      break;
    }
  }
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view stem = base.substr(0, dot);
  // "assets/index-AB12cd34.js" gives stem "index-AB12cd34", dash before the last 8, hash
  // "AB12cd34". The size check keeps at least one character before the dash.
  if (stem.size() < kHashLength + 2 || stem[stem.size() - kHashLength - 1] != '-') return false;
  const std::string_view hash = stem.substr(stem.size() - kHashLength);
  bool marked = false;
  for (unsigned char c : hash) {
    if (!isHashChar(c)) return false;
    marked = marked || std::isupper(c) || std::isdigit(c);
  }
  return marked;
}

}  // namespace corvane::httpd::detail
