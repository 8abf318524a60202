/*
 * Tests the JSON writer's three parts: AppendString's quoting and escaping, AppendDouble's number
 * text, and the chained Writer. The Writer puts commas and colons between keys and values and
 * records a failure. The quoted helper returns a complete quoted literal, so each string case
 * compares whole output. The round-trip test checks doubles against std::from_chars over seeded
 * random values.
 */
#include "internal/json/writer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace corvane::json {
namespace {

std::string quoted(std::string_view text) {
  std::string out;
  AppendString(out, text);
  return out;
}

TEST(WriterTest, StringEscaping) {
  const struct {
    std::string_view in;
    const char* want;
  } cases[] = {
      {"cam-1 ok", R"("cam-1 ok")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string_view("\0\x01\b\f\x1f\x7f", 6), R"("\u0000\u0001\u0008\u000c\u001f)"
                                                  "\x7f\""},
      {"<script>&amp;", R"("\u003cscript\u003e\u0026amp;")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      // Other non-ASCII text stays as it is.
      {"K\u00f6ln \u20ac \U0001F600 \uFFFD", "\"K\u00f6ln \u20ac \U0001F600 \uFFFD\""},
      // Each byte outside valid UTF-8 becomes one U+FFFD.
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // truncated euro sign
      {"\xc0\x80", R"("\ufffd\ufffd")"},                      // overlong NUL
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xe2\x80\xa8\xe2", R"("\u2028\ufffd")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, quoted(c.in)) << c.want;
  }
}

// Plain notation runs from 1e-6 up to below 1e21, with exponent form outside that range, as
// 9.99e-7 and 1e21 show. The digits are the shortest that read back. 1/3 gives sixteen digits, and
// 123456789012345678901 keeps seventeen significant digits padded with zeros.
TEST(WriterTest, Doubles) {
  const struct {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-42, "-42"},
      {0.1, "0.1"},
      {87.5, "87.5"},
      {1234.5678, "1234.5678"},
      {0.000123, "0.000123"},
      {1.0 / 3, "0.3333333333333333"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1e-6, "0.000001"},
      {1.234e-6, "0.000001234"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(AppendDouble(out, c.in)) << c.want;
    EXPECT_EQ(c.want, out);
  }
  // A non-finite value returns false and leaves out as it was.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    std::string out = "x";
    EXPECT_FALSE(AppendDouble(out, bad));
    EXPECT_EQ("x", out);
  }
}

// Whatever the notation, the text reads back to the very same double.
TEST(WriterTest, DoublesRoundTrip) {
  // The fixed seed repeats the same 20000 values every run. The scale spans 1e-30 to 1e29, so both
  // plain and exponent notation are reached.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const double scale = std::pow(10.0, static_cast<int>(rng() % 60) - 30);
    const double sign = rng() % 2 == 0 ? 1 : -1;
    const double v = sign * static_cast<double>(rng() % 1000000007) / 7 * scale;
    std::string out;
    ASSERT_TRUE(AppendDouble(out, v));
    double back = 0;
    const auto [end, ec] = std::from_chars(out.data(), out.data() + out.size(), back);
    ASSERT_TRUE(ec == std::errc() && end == out.data() + out.size()) << out;
    ASSERT_EQ(v, back) << out;
  }
}

// Int and Uint take the extremes of int64 and uint64. Raw inserts its text as given, still
// preceded by a comma. Keys are escaped like any string.
TEST(WriterTest, Structure) {
  Writer w;
  // One key and its value a line.
  // clang-format off
  w.BeginObject()
      .Key("id").Int(std::numeric_limits<int64_t>::min())
      .Key("n").Uint(std::numeric_limits<uint64_t>::max())
      .Key("list").BeginArray().EndArray()
      .Key("obj").BeginObject().EndObject()
      .Key("mixed").BeginArray().Bool(true).Null().String("x").BeginArray().Int(1).Int(2).EndArray().EndArray()
      .Key("payload").Raw(R"({"a":1})")
      .Key("<k>").Double(0.5)
      .EndObject();
  // clang-format on
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(R"({"id":-9223372036854775808,"n":18446744073709551615,"list":[],"obj":{},)"
            R"("mixed":[true,null,"x",[1,2]],"payload":{"a":1},"\u003ck\u003e":0.5})",
            w.str());

  // A top-level array gets the same separators; Raw values are comma-separated like the others.
  Writer top;
  top.BeginArray().Raw("1").Raw("2").EndArray();
  EXPECT_EQ("[1,2]", top.Take());
}

// One non-finite double marks the whole writer failed, even though the object is closed
// afterwards.
TEST(WriterTest, NonFiniteDoubleFailsTheText) {
  Writer w;
  w.BeginObject()
      .Key("a")
      .Double(1)
      .Key("b")
      .Double(std::numeric_limits<double>::infinity())
      .EndObject();
  EXPECT_FALSE(w.ok());
}

}  // namespace
}  // namespace corvane::json
