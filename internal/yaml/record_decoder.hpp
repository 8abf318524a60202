#pragma once
// Strict decoding of a YAML tree into records. A record is a table of its
// keys, each bound to a field (or to a function for a nested record); the
// decoder walks every key of each mapping with its dotted path from the top,
// takes the known ones, checks each value's kind and collects every value
// error with its line instead of stopping at the first.
//
//   yaml::RecordDecoder dec;
//   dec.Record(root, "main.Config", {
//       {"port", cfg.port},
//       {"mqtt", [&](yaml::RecordDecoder& d, const yaml::Node& v) {
//          d.Record(v, "main.MQTTConfig", {{"broker", cfg.mqtt.broker}});
//        }},
//   });
//   if (Status s = dec.Finish(); !s) ...
//
// Value errors read "line <n>: cannot unmarshal <tag> `<value>` into
// <type>" (the value only for scalars; a scalar that is no duration adds
// how to write one); Finish joins them under "yaml: unmarshal errors:", one
// indented line each.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errors/error.hpp"
#include "internal/yaml/tree.hpp"

namespace corvane::yaml {

class RecordDecoder;

// One key of a record and what its value decodes into. What a null value
// (nothing after the colon, "~", "null") does depends on the field's type,
// as each constructor says.
class Field {
 public:
  using Decode = std::function<void(RecordDecoder&, const Node&)>;

  // Text, taken as written whatever it looks like; null: "".
  Field(std::string_view key, std::string& out);
  // true or false (any letter case YAML allows); null: unchanged.
  Field(std::string_view key, bool& out);
  // An integer (decimal, 0x, 0o, 0b); a fraction is cut off; null: 0.
  Field(std::string_view key, int64_t& out);
  // A duration with units ("30s", "1m30s", a quoted "0"); a bare number is
  // refused; null: zero.
  Field(std::string_view key, std::chrono::nanoseconds& out);
  // A sequence of texts; null: not set (nullopt).
  Field(std::string_view key, std::optional<std::vector<std::string>>& out);
  // Anything else, such as a nested record.
  Field(std::string_view key, Decode decode);

  std::string_view key() const { return key_; }

 private:
  friend class RecordDecoder;
  std::string_view key_;
  Decode decode_;
};

// A key that names no field of its record.
struct UnknownKey {
  std::string path;                // dotted from the top: "retension", "mqtt.password_flie"
  std::string key;                 // as written: "password_flie"
  int line = 0;                    // 1-based
  std::vector<std::string> known;  // the record's keys, in table order
};

// Collects value errors over one document. Not thread-safe.
class RecordDecoder {
 public:
  // Decodes the mapping `n` into `fields`; `type` names the record in
  // errors. A null leaves the fields as they are; anything but a mapping is
  // an error. Keys match exactly (letter case included); a key of the table
  // that comes twice is an error and its second value is not taken; other
  // keys are passed to on_unknown_key and otherwise ignored, as are keys
  // that are not scalars.
  void Record(const Node& n, std::string_view type, std::initializer_list<Field> fields);

  // The value rules of Field's constructors, for Decode functions.
  void Text(const Node& n, std::string& out);
  void Bool(const Node& n, bool& out);
  void Integer(const Node& n, int64_t& out);
  void Duration(const Node& n, std::chrono::nanoseconds& out);
  void TextList(const Node& n, std::vector<std::string>& out);

  // Records "cannot unmarshal ... into <into>" for `n`.
  void TypeError(const Node& n, std::string_view into);

  // Every error so far as one, or success when there is none.
  [[nodiscard]] Status Finish() const;

  // Called for each key that names no field (each time it occurs), in
  // document order. Unset: such keys are ignored without a word.
  std::function<void(const UnknownKey&)> on_unknown_key;

 private:
  // A scalar that is no duration: the type error with how to write one.
  void durationError(const Node& n);

  std::vector<std::string> errors_;
  std::string path_;  // of the record being decoded; "" at the top
};

}  // namespace corvane::yaml
