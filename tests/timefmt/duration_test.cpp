#include "internal/timefmt/duration.hpp"

#include <gtest/gtest.h>

namespace corvane::timefmt {
namespace {

TEST(Duration, FormatsInTheLargestFittingUnit) {
  const struct {
    Duration d;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {45, "45ns"},
      {853200, "853.2\u00b5s"},
      {12040000, "12.04ms"},
      {1500 * kMillisecond, "1.5s"},
      {63200 * kMillisecond, "1m3.2s"},
      {72 * kHour + 3 * kMinute + kSecond / 2, "72h3m0.5s"},
      {-5 * kSecond, "-5s"},
      {kHour, "1h0m0s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(Duration, ParsesUnitsFractionsAndSigns) {
  const struct {
    const char* text;
    Duration want;
  } cases[] = {
      {"0", 0},
      {"+0", 0},
      {"30s", 30 * kSecond},
      {"1m30s", 90 * kSecond},
      {"1.5h", 90 * kMinute},
      {"250ms", 250 * kMillisecond},
      {"-5s", -5 * kSecond},
      {".5s", kSecond / 2},
      {"1us", kMicrosecond},
      {"1\u00b5s", kMicrosecond},
      {"1\u03bcs", kMicrosecond},
      {"2h45m", 165 * kMinute},
      {"9223372036854775807ns", INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, c.want);
  }
}

TEST(Duration, RejectsWhatIsNotADuration) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "time: invalid duration \"\""},
      {"30", "time: missing unit in duration \"30\""},
      {"1.5", "time: missing unit in duration \"1.5\""},
      {"5x", "time: unknown unit \"x\" in duration \"5x\""},
      {"s", "time: invalid duration \"s\""},
      {".s", "time: invalid duration \".s\""},
      {"-", "time: invalid duration \"-\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = ParseDuration(c.text);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), c.error);
  }
}

TEST(Duration, RoundTrips) {
  for (Duration d : {Duration{1}, Duration{999}, 1234 * kMicrosecond, 61 * kSecond + 7,
                     -90 * kMinute, 100 * kHour}) {
    auto back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, d);
  }
}

}  // namespace
}  // namespace corvane::timefmt
