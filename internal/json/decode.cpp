#include "internal/json/decode.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cmath>
#include <type_traits>

#include "internal/text/utf8.hpp"

namespace corvane::json {
namespace {

using boost::json::error_code;
using JsonView = boost::json::string_view;

// Deeper nesting than this is a syntax error, as in Go.
constexpr size_t kMaxDepth = 10000;

// Whether a body key names a declared key without regard to case. Declared
// keys are ASCII; besides ASCII letters, the Kelvin sign and the long s fold
// to 'k' and 's' under Unicode case folding.
bool EqualFold(std::string_view key, std::string_view declared) {
  size_t i = 0;
  for (const char d : declared) {
    const char want = static_cast<char>(d >= 'A' && d <= 'Z' ? d + ('a' - 'A') : d);
    if (i >= key.size()) return false;
    if (want == 'k' && key.substr(i).starts_with("\u212A")) {
      i += 3;
      continue;
    }
    if (want == 's' && key.substr(i).starts_with("\u017F")) {
      i += 2;
      continue;
    }
    char c = key[i++];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != want) return false;
  }
  return i == key.size();
}

int FindField(std::span<const Field> fields, std::string_view key) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key() == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (EqualFold(key, fields[i].key())) return static_cast<int>(i);
  }
  return -1;
}

const char* TypeName(const Field::Target& target) {
  return std::visit(
      [](auto* p) -> const char* {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::string> ||
                      std::is_same_v<T, std::optional<std::string>>) {
          return "string";
        } else if constexpr (std::is_same_v<T, bool>) {
          return "bool";
        } else if constexpr (std::is_same_v<T, int64_t> ||
                             std::is_same_v<T, std::optional<int64_t>>) {
          return "int64";
        } else if constexpr (std::is_same_v<T, std::optional<double>>) {
          return "float64";
        } else {
          return "[]string";
        }
      },
      target);
}

// The decoded form of one JSON value as the fields see it.
struct Value {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind;
  bool boolean = false;
  std::string_view text = {};  // a string's content or a number's source text
  double number = 0;
};

const char* KindName(Value::Kind kind) {
  switch (kind) {
    case Value::kNull:
      return "null";
    case Value::kBool:
      return "bool";
    case Value::kNumber:
      return "number";
    case Value::kString:
      return "string";
    case Value::kArray:
      return "array";
    case Value::kObject:
      return "object";
  }
  return "value";
}

// Event handler for Boost.JSON's push parser. It follows the nesting and
// stores the values that reach a declared field; everything else is only
// checked for syntax. A type fault is remembered and parsing goes on, so a
// syntax error later in the body still takes precedence, as in Go.
class Handler {
 public:
  static constexpr size_t max_array_size = static_cast<size_t>(-1);
  static constexpr size_t max_object_size = static_cast<size_t>(-1);
  static constexpr size_t max_string_size = static_cast<size_t>(-1);
  static constexpr size_t max_key_size = static_cast<size_t>(-1);

  explicit Handler(std::span<const Field> fields) : fields_(fields) {}

  const std::optional<std::string>& type_error() const { return type_error_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code&) {
    onValue({Value::kObject});
    ++depth_;
    return true;
  }
  bool on_object_end(size_t, error_code&) {
    --depth_;
    return true;
  }
  bool on_array_begin(error_code&) {
    onValue({Value::kArray});
    ++depth_;
    return true;
  }
  bool on_array_end(size_t, error_code&) {
    if (--depth_ == 1) list_ = nullptr;
    return true;
  }

  bool on_key_part(JsonView s, size_t, error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_key(JsonView s, size_t, error_code&) {
    buf_.append(s.data(), s.size());
    if (depth_ == 1) field_ = FindField(fields_, text::utf8::Sanitize(buf_));
    buf_.clear();
    return true;
  }

  bool on_string_part(JsonView s, size_t, error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_string(JsonView s, size_t, error_code&) {
    buf_.append(s.data(), s.size());
    const std::string text = text::utf8::Sanitize(buf_);
    buf_.clear();
    onValue({.kind = Value::kString, .text = text});
    return true;
  }

  bool on_number_part(JsonView s, error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t i, JsonView s, error_code&) { return onNumber(static_cast<double>(i), s); }
  bool on_uint64(uint64_t u, JsonView s, error_code&) {
    return onNumber(static_cast<double>(u), s);
  }
  bool on_double(double d, JsonView s, error_code&) { return onNumber(d, s); }

  bool on_bool(bool b, error_code&) {
    onValue({.kind = Value::kBool, .boolean = b});
    return true;
  }
  bool on_null(error_code&) {
    onValue({Value::kNull});
    return true;
  }

  bool on_comment_part(JsonView, error_code&) { return true; }
  bool on_comment(JsonView, error_code&) { return true; }

 private:
  bool onNumber(double d, JsonView s) {
    buf_.append(s.data(), s.size());
    const std::string text = std::move(buf_);
    buf_.clear();
    onValue({.kind = Value::kNumber, .text = text, .number = d});
    return true;
  }

  // Called at the start of every value, before the depth changes for a
  // container. Only three places matter: the top-level value, the value of a
  // declared member of the top-level object, and an element of a list field.
  void onValue(const Value& v) {
    if (depth_ == 0) {
      if (v.kind != Value::kObject && v.kind != Value::kNull) {
        fail(std::string("json: cannot unmarshal ") + KindName(v.kind) + " into an object");
      }
    } else if (depth_ == 1 && field_ >= 0) {
      const Field& field = fields_[field_];
      field_ = -1;
      std::visit([&](auto* target) { store(field, v, target); }, field.target());
    } else if (depth_ == 2 && list_ != nullptr) {
      storeElement(v);
    }
  }

  void mismatch(const Field& field, std::string_view what, const char* type) {
    fail(std::string("json: cannot unmarshal ") + std::string(what) + " into field \"" +
         std::string(field.key()) + "\" of type " + type);
  }
  void mismatch(const Field& field, const Value& v) {
    mismatch(field, KindName(v.kind), TypeName(field.target()));
  }

  void fail(std::string text) {
    if (!type_error_) type_error_ = std::move(text);
  }

  // An integer field's value: the number's text must be a whole number that
  // fits int64 ("-0" does; "1.0", "1e2" and 2^63 do not).
  std::optional<int64_t> integer(const Field& field, const Value& v) {
    if (v.kind != Value::kNumber) {
      mismatch(field, v);
      return std::nullopt;
    }
    int64_t n = 0;
    const auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
    if (ec != std::errc() || end != v.text.data() + v.text.size()) {
      mismatch(field, "number " + std::string(v.text), "int64");
      return std::nullopt;
    }
    return n;
  }

  void store(const Field& field, const Value& v, std::string* target) {
    if (v.kind == Value::kString) {
      *target = v.text;
    } else if (v.kind != Value::kNull) {
      mismatch(field, v);
    }
  }
  void store(const Field& field, const Value& v, std::optional<std::string>* target) {
    if (v.kind == Value::kNull) {
      target->reset();
    } else {
      std::string s;
      store(field, v, &s);
      if (v.kind == Value::kString) *target = std::move(s);
    }
  }
  void store(const Field& field, const Value& v, bool* target) {
    if (v.kind == Value::kBool) {
      *target = v.boolean;
    } else if (v.kind != Value::kNull) {
      mismatch(field, v);
    }
  }
  void store(const Field& field, const Value& v, int64_t* target) {
    if (v.kind == Value::kNull) return;
    if (auto n = integer(field, v)) *target = *n;
  }
  void store(const Field& field, const Value& v, std::optional<int64_t>* target) {
    if (v.kind == Value::kNull) {
      target->reset();
    } else if (auto n = integer(field, v)) {
      *target = *n;
    }
  }
  void store(const Field& field, const Value& v, std::optional<double>* target) {
    if (v.kind == Value::kNull) {
      target->reset();
    } else if (v.kind != Value::kNumber) {
      mismatch(field, v);
    } else if (!std::isfinite(v.number)) {
      mismatch(field, "number " + std::string(v.text), "float64");
    } else {
      *target = v.number;
    }
  }
  void store(const Field& field, const Value& v, std::vector<std::string>* target) {
    if (v.kind == Value::kNull) {
      target->clear();
    } else if (v.kind == Value::kArray) {
      target->clear();
      list_ = target;
      list_field_ = &field;
    } else {
      mismatch(field, v);
    }
  }
  void storeElement(const Value& v) {
    if (v.kind == Value::kString) {
      list_->emplace_back(v.text);
    } else if (v.kind == Value::kNull) {
      list_->emplace_back();
    } else {
      mismatch(*list_field_, KindName(v.kind), "string");
    }
  }

  std::span<const Field> fields_;
  size_t depth_ = 0;
  int field_ = -1;                            // the declared field whose value comes next, or -1
  std::vector<std::string>* list_ = nullptr;  // the list field being filled
  const Field* list_field_ = nullptr;
  std::string buf_;  // a key, string or number arriving in parts
  std::optional<std::string> type_error_;
};

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of a "\uXXXX" escape at s[i], or -1.
int EscapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!IsHex(s[k])) return -1;
    unit = unit * 16 + (s[k] <= '9' ? s[k] - '0' : (s[k] | 0x20) - 'a' + 10);
  }
  return unit;
}

// The parser rejects an escaped surrogate that is not half of a pair; Go
// reads it as U+FFFD. Rewrites each such escape as "\ufffd" (same length, so
// error offsets stay right); nullopt when the body has none.
std::optional<std::string> ReplaceLoneSurrogates(std::string_view body) {
  std::optional<std::string> fixed;
  bool in_string = false;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const int unit = EscapedUnit(body, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      ++i;  // skip the escaped character
      continue;
    }
    const int next = EscapedUnit(body, i + 6);
    if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      i += 11;  // a valid pair
      continue;
    }
    if (!fixed) fixed.emplace(body);
    fixed->replace(i, 6, "\\ufffd");
    i += 5;
  }
  return fixed;
}

std::string DescribeByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x20 && b < 0x7F) return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("byte 0x") + kHex[b >> 4] + kHex[b & 0xF];
}

}  // namespace

Status DecodeObject(std::string_view body, std::span<const Field> fields) {
  const std::optional<std::string> fixed = ReplaceLoneSurrogates(body);
  const std::string_view text = fixed ? std::string_view(*fixed) : body;

  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<Handler> parser(options, fields);
  error_code ec;
  const size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec == boost::json::error::incomplete) return Fail("unexpected end of JSON input");
  if (ec == boost::json::error::too_deep) return Fail("exceeded max depth");
  if (ec) {
    std::string near = used < text.size() ? DescribeByte(text[used]) + " " : "";
    return Fail("invalid character " + near + "at offset " + std::to_string(used) + " (" +
                ec.message() + ")");
  }
  if (used < text.size()) {
    return Fail("invalid character " + DescribeByte(text[used]) + " after top-level value");
  }
  if (const auto& error = parser.handler().type_error()) return Fail(*error);
  return {};
}

Status DecodeObject(std::string_view body, std::initializer_list<Field> fields) {
  return DecodeObject(body, std::span<const Field>(fields.begin(), fields.size()));
}

}  // namespace corvane::json
