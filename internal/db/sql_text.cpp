#include "internal/db/sql_text.hpp"

#include <cstdint>

namespace corvane::db {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at text[i] and its length in bytes. A byte that does
// not start a valid sequence (bad lead, missing or bad continuation, overlong
// form, surrogate, beyond U+10FFFF) decodes as U+FFFD of length 1, so each
// such byte becomes one replacement character.
char32_t decode(std::string_view text, size_t i, size_t* len) {
  auto at = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t b0 = at(i);
  *len = 1;
  if (b0 < 0x80) return b0;
  size_t n;
  uint8_t lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kReplacement;
  }
  if (i + n > text.size()) return kReplacement;
  for (size_t k = 1; k < n; ++k) {
    uint8_t b = at(i + k);
    // Only the second byte has the narrowed range.
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return kReplacement;
    cp = (cp << 6) | (b & 0x3F);
  }
  *len = n;
  return cp;
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// White space as Unicode defines it (ASCII blanks and controls \t-\r, NEL,
// no-break space and the space separators).
bool isSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len;
    if (!isSpace(decode(s, begin, &len))) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
    size_t len;
    char32_t cp = decode(s, start, &len);
    if (start + len != end) {  // not a whole sequence: a lone byte
      start = end - 1;
      cp = decode(s, start, &len);
    }
    if (!isSpace(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string stripSQLLineComments(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    if (sql[i] == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      while (i < sql.size() && sql[i] != '\n' && sql[i] != '\r') ++i;
      out.push_back('\n');
      continue;
    }
    size_t len;
    appendUTF8(out, decode(sql, i, &len));
    i += len;
  }
  return out;
}

std::vector<std::string> splitSQL(std::string_view sql) {
  // After stripping the text is valid UTF-8, whose multi-byte sequences hold
  // no ASCII bytes: walking bytes here sees the same quotes, semicolons and
  // line ends as walking code points.
  const std::string text = stripSQLLineComments(sql);
  std::vector<std::string> statements;
  std::string current;
  char quote = 0;  // the character that opened the current quoted run
  for (char c : text) {
    if (quote != 0) {
      current.push_back(c);
      if (c == quote) quote = 0;
      continue;
    }
    switch (c) {
      case '\t':
      case '\n':
      case '\r':
        current.push_back(' ');
        break;
      case '\'':
      case '"':
      case '`':
        current.push_back(c);
        quote = c;
        break;
      case ';':
        statements.push_back(std::move(current));
        current.clear();
        break;
      default:
        current.push_back(c);
    }
  }
  if (!trimSpace(current).empty()) statements.push_back(std::move(current));
  return statements;
}

}  // namespace corvane::db
