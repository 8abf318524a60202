#pragma once
// A compact JSON writer whose output matches Go's encoding/json byte for
// byte: the REST API, the event stream and the MQTT commands all write
// through it.
//
//   json::Writer w;
//   w.BeginObject().Key("command").String("start_recording").EndObject();
//   w.str()  // {"command":"start_recording"}
//
// Strings are escaped as Go does by default: '"' and '\\' with a backslash;
// \n, \r and \t by name; other control characters as \u00XX; '<', '>' and
// '&' as \u003c, \u003e, \u0026; U+2028 and U+2029 as \u2028 and \u2029;
// every byte that is not part of valid UTF-8 as \ufffd. Everything else,
// non-ASCII text included, is written as it is.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::json {

// Appends text as a quoted, escaped JSON string.
void AppendString(std::string& out, std::string_view text);

// Appends a number as Go writes a float64: the shortest digits that read back
// to the same value, in plain decimal notation unless the magnitude is below
// 1e-6 or at least 1e21 ("1e-7", "1.5e+21"). Returns false, appending
// nothing, for NaN and the infinities, which JSON cannot hold.
bool AppendDouble(std::string& out, double value);

// Builds one JSON text. Calls must nest properly (every member of an object
// starts with Key); the writer adds the commas and colons itself.
//
// A value that cannot be written (a NaN or infinite double) marks the writer
// failed: ok() turns false and the text must not be used.
class Writer {
 public:
  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();

  // The key of the next object member.
  Writer& Key(std::string_view key);

  Writer& String(std::string_view value);
  Writer& Int(int64_t value);
  Writer& Uint(uint64_t value);
  Writer& Double(double value);
  Writer& Bool(bool value);
  Writer& Null();
  // Inserts an already serialised JSON value unchanged; it must be valid,
  // compact JSON from this writer.
  Writer& Raw(std::string_view json);

  bool ok() const { return ok_; }
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  // Writes the comma that separates this value from the previous one.
  void beforeValue();

  std::string out_;
  // Per open container: whether it holds an item yet.
  std::vector<bool> has_items_;
  bool after_key_ = false;
  bool ok_ = true;
};

}  // namespace corvane::json
