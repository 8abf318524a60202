/*
 * Tests DecodeObject, which fills caller-owned fields from a JSON object body by binding key names
 * to field addresses. Every case runs through decode, which binds one fresh Record and flattens
 * all its fields into one line. A single string comparison thus checks which fields were written
 * and which kept their defaults. The accepted cases cover key matching, null, number limits and
 * text repair. The rejected cases cover the first error's text, and a last test covers the nesting
 * limit.
 */
#include "internal/json/decode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::json {
namespace {

using ::testing::StartsWith;

// One field of every kind the decoder supports.
struct Record {
  std::string name;
  bool flag = false;
  int64_t count = 0;
  // Optional fields show "-" when unset, which is how the tests tell null or absence apart from a
  // zero or empty value.
  std::optional<int64_t> level;
  std::optional<std::string> mode;
  std::optional<double> ratio;
  std::vector<std::string> tags;
};

// Strings are quoted so an empty one reads "" rather than nothing. Numbers go through
// std::to_string, which prints a double with six decimals, as in 0.250000.
template <typename T>
std::string show(const std::optional<T>& v) {
  if (!v) return "-";
  if constexpr (std::is_same_v<T, std::string>) {
    return '"' + *v + '"';
  } else {
    return std::to_string(*v);
  }
}

// Decodes body into a fresh Record; returns its fields as one line, or
// "error: " and the decoder's text.
std::string decode(std::string_view body) {
  Record r;
  // The field's type decides which JSON values it accepts and which type name errors report:
  // int64, bool, string, float64 or []string.
  const Status s = DecodeObject(body, {
                                          {"name", &r.name},
                                          {"flag", &r.flag},
                                          {"count", &r.count},
                                          {"level", &r.level},
                                          {"mode", &r.mode},
                                          {"ratio", &r.ratio},
                                          {"tags", &r.tags},
                                      });
  if (!s) return "error: " + s.error().text();
  std::string tags;
  // Tags are joined with commas, so a null element shows as an empty entry, as in a,,b.
  for (const auto& t : r.tags) tags += (tags.empty() ? "" : ",") + t;
  return "name=\"" + r.name + "\" flag=" + (r.flag ? "true" : "false") +
         " count=" + std::to_string(r.count) + " level=" + show(r.level) + " mode=" + show(r.mode) +
         " ratio=" + show(r.ratio) + " tags=[" + tags + "]";
}

// The line for a Record no key reached; a case that sets nothing, or only resets, must produce it.
constexpr const char* kEmpty = R"(name="" flag=false count=0 level=- mode=- ratio=- tags=[])";

// A top-level null decodes like an empty object, and whitespace around the value is allowed. A key
// must match whole, so "nam" fills nothing. Keys inside an unknown key's value never reach the
// fields, even where their types would be wrong.
TEST(DecodeTest, Accepted) {
  const struct {
    std::string_view body;
    const char* want;
  } cases[] = {
      {"{}", kEmpty},
      {"null", kEmpty},
      {" \t\r\n{}\n ", kEmpty},
      {R"({"name":null,"flag":null,"count":null,"level":null,"mode":null,"ratio":null,"tags":null})",
       kEmpty},
      {R"({"name":"cam-1","flag":true,"count":-7,"level":0,"mode":"","ratio":0.25,"tags":["a","b"]})",
       R"(name="cam-1" flag=true count=-7 level=0 mode="" ratio=0.250000 tags=[a,b])"},
      // Keys: case-insensitive fallback, escapes, Unicode folding to 's';
      // unknown keys are skipped whatever they hold.
      {R"({"NAME":"a","Flag":true,"n\u0061me":"b"})",
       R"(name="b" flag=true count=0 level=- mode=- ratio=- tags=[])"},
      {"{\"tag\xC5\xBF\":[\"x\"]}",
       R"(name="" flag=false count=0 level=- mode=- ratio=- tags=[x])"},
      {R"({"other":{"name":"x","deep":[1,{"flag":"no"}]},"nam":"y","count":3})",
       R"(name="" flag=false count=3 level=- mode=- ratio=- tags=[])"},
      // The last key that reaches a field wins; null resets only optional
      // and list fields.
      {R"({"count":1,"COUNT":2,"count":3})",
       R"(name="" flag=false count=3 level=- mode=- ratio=- tags=[])"},
      {R"({"mode":"a","Mode":null,"level":5,"level":null})", kEmpty},
      {R"({"name":"a","name":null,"flag":true,"flag":null,"tags":["x"],"tags":null})",
       R"(name="a" flag=true count=0 level=- mode=- ratio=- tags=[])"},
      // Integer limits and the integral "-0".
      {R"({"count":9223372036854775807,"level":-9223372036854775808})",
       R"(name="" flag=false count=9223372036854775807 level=-9223372036854775808 mode=- ratio=- tags=[])"},
      {R"({"count":-0})", kEmpty},
      // A double field takes any finite number.
      {R"({"ratio":5e1})", R"(name="" flag=false count=0 level=- mode=- ratio=50.000000 tags=[])"},
      {R"({"ratio":-3})", R"(name="" flag=false count=0 level=- mode=- ratio=-3.000000 tags=[])"},
      {R"({"tags":[]})", kEmpty},
      {R"({"tags":["a",null,"b"]})",
       R"(name="" flag=false count=0 level=- mode=- ratio=- tags=[a,,b])"},
      // Text: invalid UTF-8 and lone escaped surrogates become U+FFFD; an
      // escaped backslash is not the start of an escape.
      {"{\"name\":\"a\xFF"
       "b\"}",
       "name=\"a\uFFFDb\" flag=false count=0 level=- mode=- ratio=- tags=[]"},
      {R"({"name":"\ud800|\udc00|\ud83d\ude00|\ud800\ud83d\ude00"})",
       "name=\"\uFFFD|\uFFFD|\U0001F600|\uFFFD\U0001F600\" flag=false count=0 level=- mode=- "
       "ratio=- tags=[]"},
      {R"({"name":"\\ud800"})",
       R"(name="\ud800" flag=false count=0 level=- mode=- ratio=- tags=[])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, decode(c.body)) << c.body;
  }
}

// Syntax is checked over the whole body before field types, so a syntax fault beats an earlier
// type fault. Offsets count bytes from zero, as with ']' at 3 in "[1,]". Number errors quote the
// number as written. A key matched by case still reports the field's own name, as "NAME" reports
// "name".
TEST(DecodeTest, Rejected) {
  const struct {
    std::string_view body;
    const char* want;
  } cases[] = {
      // Not exactly one JSON value.
      {"", "unexpected end of JSON input"},
      {" \n", "unexpected end of JSON input"},
      {R"({"name":)", "unexpected end of JSON input"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"{}{}", "invalid character '{' after top-level value"},
      {"null null", "invalid character 'n' after top-level value"},
      {"[1,]", "invalid character ']' at offset 3"},
      {"{\"name\":\"a\x01\"}", "invalid character byte 0x01 at offset 10"},
      {R"({"flag":1,})", "invalid character '}' at offset 10"},  // the syntax fault wins
      // Not an object.
      {"[]", "json: cannot unmarshal array into an object"},
      {R"("x")", "json: cannot unmarshal string into an object"},
      {"5", "json: cannot unmarshal number into an object"},
      // Integers are whole numbers that fit int64.
      {R"({"count":50.0})",
       R"(json: cannot unmarshal number 50.0 into field "count" of type int64)"},
      {R"({"count":5e1})", R"(json: cannot unmarshal number 5e1 into field "count" of type int64)"},
      {R"({"level":-0.0})",
       R"(json: cannot unmarshal number -0.0 into field "level" of type int64)"},
      {R"({"count":9223372036854775808})",
       R"(json: cannot unmarshal number 9223372036854775808 into field "count" of type int64)"},
      {R"({"level":-9223372036854775809})",
       R"(json: cannot unmarshal number -9223372036854775809 into field "level" of type int64)"},
      {R"({"count":"50"})", R"(json: cannot unmarshal string into field "count" of type int64)"},
      {R"({"level":true})", R"(json: cannot unmarshal bool into field "level" of type int64)"},
      // Other types match exactly too.
      {R"({"flag":1})", R"(json: cannot unmarshal number into field "flag" of type bool)"},
      {R"({"flag":"true"})", R"(json: cannot unmarshal string into field "flag" of type bool)"},
      {R"({"name":5})", R"(json: cannot unmarshal number into field "name" of type string)"},
      {R"({"mode":{}})", R"(json: cannot unmarshal object into field "mode" of type string)"},
      {R"({"ratio":"1"})", R"(json: cannot unmarshal string into field "ratio" of type float64)"},
      {R"({"ratio":1e400})",
       R"(json: cannot unmarshal number 1e400 into field "ratio" of type float64)"},
      {R"({"tags":"wifi"})", R"(json: cannot unmarshal string into field "tags" of type []string)"},
      {R"({"tags":["a",1]})", R"(json: cannot unmarshal number into field "tags" of type string)"},
      {R"({"tags":[["a"]]})", R"(json: cannot unmarshal array into field "tags" of type string)"},
      // A fault in a field the caller may not even use rejects the body;
      // the first fault is reported.
      {R"({"name":"ok","flag":1,"count":1.5})",
       R"(json: cannot unmarshal number into field "flag" of type bool)"},
      {R"({"NAME":1})", R"(json: cannot unmarshal number into field "name" of type string)"},
  };
  // Only the start of the error text is compared, so a message may carry more after it.
  for (const auto& c : cases) {
    EXPECT_THAT(decode(c.body), StartsWith(std::string("error: ") + c.want)) << c.body;
  }
}

// nested(n) counts the outer object as a level, so nested(3) is {"x":[[]]}. The arrays sit under
// an unknown key, so up to 10000 levels decode to the empty line and the 10001st level is
// rejected.
TEST(DecodeTest, NestingLimit) {
  const auto nested = [](int levels) {
    // The enclosing object is one level.
    return R"({"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_EQ(kEmpty, decode(nested(10000)));
  EXPECT_EQ("error: exceeded max depth", decode(nested(10001)));
}

}  // namespace
}  // namespace corvane::json
