/*
 * Implements the strict decoder: each Field constructor wraps its target in a Decode closure that
 * calls the matching value method, and Record runs the closure of the field whose key matches,
 * with path_ set to that key's dotted path. Value methods never stop the walk; each mismatch is
 * appended to errors_ through TypeError, and Finish joins them into one Status. Closures hold the
 * target by reference and Field holds its key as a view, so both must outlive the Record call.
 */
#include "internal/yaml/record_decoder.hpp"

#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "internal/timefmt/duration.hpp"
#include "internal/yaml/scalar.hpp"

namespace corvane::yaml {

Field::Field(std::string_view key, std::string& out)
    : key_(key), decode_([&out](RecordDecoder& d, const Node& n) { d.Text(n, out); }) {}

Field::Field(std::string_view key, bool& out)
    : key_(key), decode_([&out](RecordDecoder& d, const Node& n) { d.Bool(n, out); }) {}

Field::Field(std::string_view key, int64_t& out)
    : key_(key), decode_([&out](RecordDecoder& d, const Node& n) { d.Integer(n, out); }) {}

Field::Field(std::string_view key, std::chrono::nanoseconds& out)
    : key_(key), decode_([&out](RecordDecoder& d, const Node& n) { d.Duration(n, out); }) {}

Field::Field(std::string_view key, std::optional<std::vector<std::string>>& out)
    : key_(key), decode_([&out](RecordDecoder& d, const Node& n) {
        // A non-null value first engages the optional with an empty list, so a value that is not a
        // sequence leaves an empty list set besides the type error.
        if (!IsNull(n)) d.TextList(n, out.emplace());
      }) {}

Field::Field(std::string_view key, Decode decode) : key_(key), decode_(std::move(decode)) {}

void RecordDecoder::Record(const Node& n, std::string_view type,
                           std::initializer_list<Field> fields) {
  if (IsNull(n)) return;
  if (n.kind != Node::kMapping) return TypeError(n, type);
  // The parent path is saved so a nested Record sees its own dotted path and the next key starts
  // from the parent again: for parent "mqtt" and key "broker", path_ is "mqtt.broker" while
  // decoding.
  const std::string parent = path_;
  auto pathOf = [&](std::string_view key) {
    return parent.empty() ? std::string(key) : parent + "." + std::string(key);
  };
  std::map<std::string, int, std::less<>> seen;  // known key -> its first line
  for (const auto& [key, value] : n.pairs) {
    if (key->kind != Node::kScalar) continue;
    const Field* field = nullptr;
    for (const Field& f : fields) {
      if (f.key_ == key->value) field = &f;
    }
    if (!field) {
      if (on_unknown_key) {
        UnknownKey unknown{pathOf(key->value), key->line, {}};
        for (const Field& f : fields) unknown.known.emplace_back(f.key_);
        on_unknown_key(unknown);
      }
      continue;
    }
    // A repeated known key is reported against its first line and skipped, so the first value
    // stays in the target.
    if (auto it = seen.find(key->value); it != seen.end()) {
      errors_.push_back(fmt::format("line {}: mapping key \"{}\" already defined at line {}",
                                    key->line, key->value, it->second));
      continue;
    }
    seen.emplace(key->value, key->line);
    path_ = pathOf(key->value);
    field->decode_(*this, *value);
    path_ = parent;
  }
}

void RecordDecoder::TypeError(const Node& n, std::string_view into) {
  const std::string shown = n.kind == Node::kScalar ? fmt::format(" `{}`", n.value) : "";
  errors_.push_back(
      fmt::format("line {}: cannot unmarshal {}{} into {}", n.line, TagName(n), shown, into));
}

void RecordDecoder::Text(const Node& n, std::string& out) {
  if (n.kind != Node::kScalar) return TypeError(n, "string");
  // Any scalar, quoted or plain, is taken as text; only a null resolution gives "", so an unquoted
  // 42 becomes "42".
  out = IsNull(n) ? "" : n.value;
}

void RecordDecoder::TextList(const Node& n, std::vector<std::string>& out) {
  if (n.kind != Node::kSequence) return TypeError(n, "[]string");
  // The list is replaced, not appended to; a non-scalar item records an error and still adds "",
  // so there is one entry per item.
  out.clear();
  for (const auto& item : n.items) {
    std::string text;
    Text(*item, text);
    out.push_back(std::move(text));
  }
}

void RecordDecoder::Duration(const Node& n, std::chrono::nanoseconds& out) {
  if (n.kind != Node::kScalar) return TypeError(n, "time.Duration");
  switch (Resolve(n)) {
    case Resolved::kNull:
      out = {};
      return;
    case Resolved::kBool:
    case Resolved::kInt:
    case Resolved::kFloat:
      // A number without a unit, even 0 when unquoted, is refused.
      return TypeError(n, "time.Duration");
    case Resolved::kString:
      break;
  }
  // Only string-resolved scalars get here: a plain 0 or 30 was refused above, while "30s" or a
  // quoted "0" is parsed.
  auto d = timefmt::ParseDuration(n.value);
  if (!d) return TypeError(n, "time.Duration");
  out = *d;
}

void RecordDecoder::Bool(const Node& n, bool& out) {
  if (n.kind != Node::kScalar) return TypeError(n, "bool");
  switch (Resolve(n)) {
    case Resolved::kNull:
      return;  // keeps the default
    case Resolved::kBool:
      out = n.value[0] == 't' || n.value[0] == 'T';
      return;
    default:
      return TypeError(n, "bool");
  }
}

void RecordDecoder::Integer(const Node& n, int64_t& out) {
  if (n.kind != Node::kScalar) return TypeError(n, "int64");
  switch (Resolve(n)) {
    case Resolved::kNull:
      out = 0;
      return;
    case Resolved::kInt:
      // ParseInt fails here only on overflow, because Resolve already checked the digits.
      if (auto v = ParseInt(n.value)) {
        out = *v;
        return;
      }
      return TypeError(n, "int64");
    case Resolved::kFloat: {
      // A fraction is cut off; what does not fit is refused.
      const double d = std::strtod(n.value.c_str(), nullptr);
      // The bounds are -2^63 and 2^63 as doubles; the cast truncates toward zero, so 1.9 gives 1
      // and -2.5 gives -2, while .inf, .nan and 1e19 are refused.
      if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        out = static_cast<int64_t>(d);
        return;
      }
      return TypeError(n, "int64");
    }
    default:
      return TypeError(n, "int64");
  }
}

Status RecordDecoder::Finish() const {
  if (errors_.empty()) return {};
  std::string message = "yaml: unmarshal errors:";
  for (const auto& e : errors_) message += "\n  " + e;
  return Fail(message);
}

}  // namespace corvane::yaml
