#include "internal/db/sql_text.hpp"

#include <cstdint>

#include "internal/text/utf8.hpp"

namespace corvane::db {
namespace {

// The code point at s[i] and its length in bytes; see text::utf8::Decode.
char32_t decode(std::string_view s, size_t i, size_t* len) {
  const text::utf8::Rune r = text::utf8::Decode(s.substr(i));
  *len = r.size;
  return r.code_point;
}

// White space as Unicode defines it (ASCII blanks and controls \t-\r, NEL,
// no-break space and the space separators).
bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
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
    while (start > begin && end - start < 4 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80)
      --start;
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

std::string StripSQLLineComments(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    if (sql[i] == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      while (i < sql.size() && sql[i] != '\n' && sql[i] != '\r') ++i;
      out.push_back('\n');
      continue;
    }
    // Valid sequences are copied; each invalid byte becomes U+FFFD.
    const text::utf8::Rune r = text::utf8::Decode(sql.substr(i));
    if (r.code_point == text::utf8::kReplacement && r.size == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(sql.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

std::vector<std::string> splitSQL(std::string_view sql) {
  // After stripping the text is valid UTF-8, whose multi-byte sequences hold
  // no ASCII bytes: walking bytes here sees the same quotes, semicolons and
  // line ends as walking code points.
  const std::string text = StripSQLLineComments(sql);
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
  if (!TrimSpace(current).empty()) statements.push_back(std::move(current));
  return statements;
}

}  // namespace corvane::db
