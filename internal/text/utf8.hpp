#pragma once
// UTF-8 decoding shared by the JSON writer and reader and the database's SQL
// text helpers. Invalid input is treated one byte at a time, the way Go's
// unicode/utf8 does: each byte that does not start a valid, complete,
// shortest-form sequence counts as one U+FFFD. Surrogate code points (U+D800..U+DFFF) are invalid.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::text::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t code_point;
  size_t size;  // bytes consumed, at least 1 for non-empty input
};

// The code point at the start of s (s must not be empty); {kReplacement, 1}
// for an invalid or truncated sequence.
Rune Decode(std::string_view s);

// s with every invalid byte replaced by the encoding of U+FFFD.
std::string Sanitize(std::string_view s);

}  // namespace corvane::text::utf8
