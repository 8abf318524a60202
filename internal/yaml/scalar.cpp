/*
 * Classifies plain scalar text by trying the YAML 1.1 forms in a fixed order (null, bool, integer,
 * float, then string) and parses integer text into int64. Resolve is the single source for TagName
 * and IsNull; ParseInt checks no characters itself and relies on Resolve having returned kInt for
 * the same text.
 */
#include "internal/yaml/scalar.hpp"

#include <cctype>

namespace corvane::yaml {
namespace {

// A bare sign is not an integer, and leading zeros are allowed, so "007" resolves to an int.
bool isDecimalInt(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool isPrefixedInt(std::string_view s, std::string_view prefix, std::string_view digits) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  // The prefix matches in lower case only and needs at least one digit after it: "-0x1F" is an
  // int, "0x" and "0X1F" are not.
  if (!s.starts_with(prefix) || s.size() == prefix.size()) return false;
  for (char c : s.substr(prefix.size())) {
    if (digits.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool isFloat(std::string_view s) {
  static const char* kSpecial[] = {".inf",  ".Inf",  ".INF",  "+.inf", "+.Inf", "+.INF",
                                   "-.inf", "-.Inf", "-.INF", ".nan",  ".NaN",  ".NAN"};
  for (const char* k : kSpecial) {
    if (s == k) return true;
  }
  // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++frac_digits;
  }
  // A lone sign or "." has digits on neither side and is refused, while "1." and ".5" pass; "1e"
  // fails below for lack of exponent digits.
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

Resolved Resolve(const Node& n) {
  // Quoting or a !!str tag decides before the text is looked at, so a quoted "true" stays a
  // string; an unquoted empty value is null.
  if (n.tag == "tag:yaml.org,2002:str" || !n.plain) return Resolved::kString;
  const std::string& v = n.value;
  if (v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL") return Resolved::kNull;
  if (v == "true" || v == "True" || v == "TRUE" || v == "false" || v == "False" || v == "FALSE") {
    return Resolved::kBool;
  }
  // Integers are tested first because every decimal integer also fits the float pattern.
  if (isDecimalInt(v) || isPrefixedInt(v, "0x", "0123456789abcdefABCDEF") ||
      isPrefixedInt(v, "0o", "01234567") || isPrefixedInt(v, "0b", "01")) {
    return Resolved::kInt;
  }
  if (isFloat(v)) return Resolved::kFloat;
  return Resolved::kString;
}

const char* TagName(const Node& n) {
  if (n.kind == Node::kMapping) return "!!map";
  if (n.kind == Node::kSequence) return "!!seq";
  switch (Resolve(n)) {
    case Resolved::kNull:
      return "!!null";
    case Resolved::kBool:
      return "!!bool";
    case Resolved::kInt:
      return "!!int";
    case Resolved::kFloat:
      return "!!float";
    case Resolved::kString:
      return "!!str";
  }
  return "!!str";
}

bool IsNull(const Node& n) { return n.kind == Node::kScalar && Resolve(n) == Resolved::kNull; }

std::optional<int64_t> ParseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.starts_with("0x"))
    base = 16, s.remove_prefix(2);
  else if (s.starts_with("0o"))
    base = 8, s.remove_prefix(2);
  else if (s.starts_with("0b"))
    base = 2, s.remove_prefix(2);
  constexpr uint64_t kMagnitudeLimit = uint64_t{1} << 63;  // |INT64_MIN|
  uint64_t v = 0;
  for (char c : s) {
    unsigned digit =
        std::isdigit(static_cast<unsigned char>(c))
            ? static_cast<unsigned>(c - '0')
            : static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    // Rejects exactly the digits for which v*base+digit would exceed 2^63, before the
    // multiplication can wrap: from 922337203685477580 in base 10, digits up to 8 pass.
    if (v > (kMagnitudeLimit - digit) / static_cast<unsigned>(base)) return std::nullopt;
    v = v * static_cast<unsigned>(base) + digit;
  }
  if (!neg && v == kMagnitudeLimit) return std::nullopt;
  // For "-9223372036854775808", 0 - v wraps to 2^63, which the conversion turns into INT64_MIN.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

}  // namespace corvane::yaml
