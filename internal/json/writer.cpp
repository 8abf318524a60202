#include "internal/json/writer.hpp"

#include <cassert>
#include <charconv>
#include <cmath>

#include "internal/text/utf8.hpp"

namespace corvane::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes written unescaped: printable, but not the quote, the backslash
// or the three characters that are unsafe inside HTML.
bool IsSafeASCII(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  const auto flush = [&] { out.append(text.substr(start, i - start)); };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (IsSafeASCII(c)) {
        ++i;
        continue;
      }
      flush();
      switch (c) {
        case '"':
        case '\\':
          out += '\\';
          out += static_cast<char>(c);
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:  // other control characters, '<', '>', '&'
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    const text::utf8::Rune r = text::utf8::Decode(text.substr(i));
    if (r.code_point == text::utf8::kReplacement && r.size == 1) {
      flush();
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // Valid JSON, but they end a line in JavaScript.
    if (r.code_point == 0x2028 || r.code_point == 0x2029) {
      flush();
      out += "\\u202";
      out += kHex[r.code_point & 0xF];
      start = i += r.size;
      continue;
    }
    i += r.size;
  }
  flush();
  out += '"';
}

bool AppendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) return false;
  // The shortest round-trip digits come from the scientific form. (The fixed
  // form of to_chars would print the exact binary value's digits for large
  // numbers, "123456789012345683968" where Go writes "123456789012345680000".)
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  assert(ec == std::errc());
  std::string_view sci(buf, end - buf);

  const double abs = std::fabs(value);
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) {
    // A one-digit negative exponent loses its zero: "e-07" becomes "e-7".
    const size_t n = sci.size();
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') {
      out.append(sci.substr(0, n - 2));
      out += sci[n - 1];
    } else {
      out.append(sci);
    }
    return true;
  }

  // "-d.ddde+XX": lay the digits out around the decimal point.
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits(sci.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(-point, '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(point - digits.size(), '0');
  } else {
    out.append(digits, 0, point);
    out += '.';
    out.append(digits, point);
  }
  return true;
}

void Writer::beforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
  }
}

Writer& Writer::BeginObject() {
  beforeValue();
  out_ += '{';
  has_items_.push_back(false);
  return *this;
}

Writer& Writer::EndObject() {
  assert(!has_items_.empty() && !after_key_);
  has_items_.pop_back();
  out_ += '}';
  return *this;
}

Writer& Writer::BeginArray() {
  beforeValue();
  out_ += '[';
  has_items_.push_back(false);
  return *this;
}

Writer& Writer::EndArray() {
  assert(!has_items_.empty());
  has_items_.pop_back();
  out_ += ']';
  return *this;
}

Writer& Writer::Key(std::string_view key) {
  assert(!has_items_.empty() && !after_key_);
  beforeValue();
  AppendString(out_, key);
  out_ += ':';
  after_key_ = true;
  return *this;
}

Writer& Writer::String(std::string_view value) {
  beforeValue();
  AppendString(out_, value);
  return *this;
}

Writer& Writer::Int(int64_t value) {
  beforeValue();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
  return *this;
}

Writer& Writer::Uint(uint64_t value) {
  beforeValue();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
  return *this;
}

Writer& Writer::Double(double value) {
  beforeValue();
  if (!AppendDouble(out_, value)) ok_ = false;
  return *this;
}

Writer& Writer::Bool(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  beforeValue();
  out_ += "null";
  return *this;
}

Writer& Writer::Raw(std::string_view json) {
  beforeValue();
  out_ += json;
  return *this;
}

}  // namespace corvane::json
