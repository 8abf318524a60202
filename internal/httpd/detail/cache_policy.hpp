#pragma once
// How long clients may keep a static file: the Cache-Control value.

#include <string_view>

namespace corvane::httpd::detail {

// "public, max-age=31536000, immutable" for a build output whose name
// changes with its content (IsHashedAsset), "no-cache" (revalidate with the
// tag) for anything else.
std::string_view CacheControl(std::string_view name);

// Whether `name` is below assets/ and named "<stem>-<8 hash characters>.<ext>"
// (a ".gz" or ".br" copy's suffix aside). The hash characters are letters,
// digits, '-' and '_', and must hold an upper-case letter or a digit, so
// that a plain word ("my-document.js") is not taken for one; a hash that
// happens to have neither only loses the long caching.
bool IsHashedAsset(std::string_view name);

}  // namespace corvane::httpd::detail
