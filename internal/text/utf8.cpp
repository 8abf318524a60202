/*
 * Decode checks the lead byte's class, then the second byte against a range that depends on it,
 * then the remaining continuation bytes. Sanitize walks a string with Decode, copying each valid
 * sequence as it stands and writing U+FFFD for each rejected byte.
 */
#include "internal/text/utf8.hpp"

namespace corvane::text::utf8 {
namespace {

bool InRange(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

}  // namespace

Rune Decode(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = b(0);
  if (b0 < 0x80) return {b0, 1};
  constexpr Rune kInvalid{kReplacement, 1};

  // Length and the allowed range of the second byte, which excludes
  // overlong forms, surrogates and code points above U+10FFFF.
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (InRange(b0, 0xC2, 0xDF)) {
    len = 2;
  } else if (b0 == 0xE0) {
    len = 3, lo = 0xA0;
  } else if (b0 == 0xED) {
    len = 3, hi = 0x9F;
  } else if (InRange(b0, 0xE1, 0xEF)) {
    len = 3;
  } else if (b0 == 0xF0) {
    len = 4, lo = 0x90;
  } else if (b0 == 0xF4) {
    len = 4, hi = 0x8F;
  } else if (InRange(b0, 0xF1, 0xF3)) {
    len = 4;
  } else {
    return kInvalid;
  }
  // E0 80 80 fails here, since after E0 only A0..BF may follow. A truncated sequence also yields
  // size 1, so the caller moves on by one byte.
  if (s.size() < len || !InRange(b(1), lo, hi)) return kInvalid;
  for (size_t i = 2; i < len; ++i) {
    if (!InRange(b(i), 0x80, 0xBF)) return kInvalid;
  }
  // The lead byte keeps 7-len payload bits. For len 2, 0x7F>>2 = 0x1F keeps 5 bits, and each
  // continuation byte adds 6 more.
  char32_t cp = b0 & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (b(i) & 0x3F);
  return {cp, len};
}

std::string Sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const Rune r = Decode(s.substr(i));
    // A literal U+FFFD in the input decodes with size 3, so only size 1 marks a rejected byte.
    if (r.code_point == kReplacement && r.size == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

}  // namespace corvane::text::utf8
