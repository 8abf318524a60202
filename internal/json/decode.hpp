#pragma once
// Strict decoding of JSON bodies into records, shared by the MQTT payloads
// and the REST request bodies. The rules are those of Go's encoding/json
// decoding into a struct:
//
//   - The body is exactly one JSON value, white space around it allowed.
//     An empty body, trailing data or a syntax error fails.
//   - The value is an object, or the literal null (which sets nothing).
//   - Keys match the declared fields exactly first, otherwise without regard
//     to letter case; keys that match no field are ignored; when several
//     keys reach the same field, the last one in the body wins.
//   - null for a field resets an optional or list field to empty and leaves
//     any other field as it is.
//   - Types must match exactly: an integer field takes only a number written
//     as a whole number that fits int64 (not 50.0, 5e1 or "50"), a bool field
//     only true or false, a string field only a string, a list field only an
//     array of strings (null elements become empty strings). A double field
//     takes any finite number.
//   - Invalid UTF-8 in strings, and escaped surrogates that do not form a
//     pair, become U+FFFD.
//
// Usage:
//   StatusPayload p;
//   Status s = json::DecodeObject(body, {
//       {"camera_id", &p.camera_id},
//       {"battery_pct", &p.battery_pct},
//       {"recording", &p.recording},
//   });

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/errors/error.hpp"

namespace corvane::json {

// One declared member: its JSON key and the variable that receives its value.
class Field {
 public:
  using Target =
      std::variant<std::string*, bool*, int64_t*, std::optional<int64_t>*,
                   std::optional<std::string>*, std::optional<double>*, std::vector<std::string>*>;

  Field(std::string_view key, std::string* target) : key_(key), target_(target) {}
  Field(std::string_view key, bool* target) : key_(key), target_(target) {}
  Field(std::string_view key, int64_t* target) : key_(key), target_(target) {}
  Field(std::string_view key, std::optional<int64_t>* target) : key_(key), target_(target) {}
  Field(std::string_view key, std::optional<std::string>* target) : key_(key), target_(target) {}
  Field(std::string_view key, std::optional<double>* target) : key_(key), target_(target) {}
  Field(std::string_view key, std::vector<std::string>* target) : key_(key), target_(target) {}

  std::string_view key() const { return key_; }
  const Target& target() const { return target_; }

 private:
  std::string_view key_;  // must stay valid for the DecodeObject call
  Target target_;
};

// Decodes body into the fields' variables. Variables whose keys the body
// does not mention keep their values, so callers pass fresh records. On error
// the variables may be partly written and must be discarded; the error text
// describes the first fault, for example
//   json: cannot unmarshal number into field "recording" of type bool
//   json: cannot unmarshal number 50.0 into field "fps" of type int64
//   unexpected end of JSON input
//   invalid character 'x' after top-level value
[[nodiscard]] Status DecodeObject(std::string_view body, std::span<const Field> fields);
[[nodiscard]] Status DecodeObject(std::string_view body, std::initializer_list<Field> fields);

}  // namespace corvane::json
