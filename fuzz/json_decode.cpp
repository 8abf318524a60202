// The strict JSON decoder every payload and request body goes through, with
// a field of each kind it fills. A body that decodes is written back with the
// JSON writer and must decode to the same values.

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "check.hpp"
#include "internal/json/decode.hpp"
#include "internal/json/writer.hpp"

using corvane::fuzz::Check;
namespace json = corvane::json;

namespace {

// One field of each kind the decoder fills: string, bool, integer, optional integer, optional
// string, optional double and a list of strings.
struct Record {
  std::string text;
  bool flag = false;
  int64_t count = 0;
  std::optional<int64_t> maybe_count;
  std::optional<std::string> maybe_text;
  std::optional<double> ratio;
  std::vector<std::string> list;

  // Ratios match when both are absent, exactly equal, or differ by at most 1e-15 of the first's
  // magnitude, which lets a last-bit rounding change pass: 1.0 against 1.0000000000000002 differs
  // by about 2.2e-16, inside the bound.
  bool operator==(const Record& o) const {
    const bool same_ratio =
        ratio.has_value() == o.ratio.has_value() &&
        (!ratio || *ratio == *o.ratio || std::fabs(*ratio - *o.ratio) <= 1e-15 * std::fabs(*ratio));
    return text == o.text && flag == o.flag && count == o.count && maybe_count == o.maybe_count &&
           maybe_text == o.maybe_text && same_ratio && list == o.list;
  }
};

// Each key is bound to the field it fills, and the field's type decides which JSON value it
// accepts.
corvane::Status decode(std::string_view body, Record& r) {
  return json::DecodeObject(body, {
                                      {"text", &r.text},
                                      {"flag", &r.flag},
                                      {"count", &r.count},
                                      {"maybe_count", &r.maybe_count},
                                      {"maybe_text", &r.maybe_text},
                                      {"ratio", &r.ratio},
                                      {"list", &r.list},
                                  });
}

// Every field is written, an absent optional as null, so the second decode must read null back as
// absent for the two records to compare equal.
std::string encode(const Record& r) {
  json::Writer w;
  w.BeginObject();
  w.Key("text").String(r.text);
  w.Key("flag").Bool(r.flag);
  w.Key("count").Int(r.count);
  w.Key("maybe_count");
  r.maybe_count ? w.Int(*r.maybe_count) : w.Null();
  w.Key("maybe_text");
  r.maybe_text ? w.String(*r.maybe_text) : w.Null();
  w.Key("ratio");
  r.ratio ? w.Double(*r.ratio) : w.Null();
  w.Key("list").BeginArray();
  for (const auto& item : r.list) w.String(item);
  w.EndArray();
  w.EndObject();
  Check(w.ok(), "the writer takes every decoded value");
  return w.Take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Record first;
  // Bodies the strict decoder refuses end the run at once; only accepted ones go through the round
  // trip.
  if (!decode(corvane::fuzz::Text(data, size), first)) return 0;
  Record second;
  auto again = decode(encode(first), second);
  Check(again.has_value(), "the writer's text decodes");
  Check(second == first, "decoded values survive writing and decoding again");
  return 0;
}
