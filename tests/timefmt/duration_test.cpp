/*
 * Checks the duration helpers against fixed tables: FormatDuration writes the largest units that
 * fit, ParseDuration reads signed unit sequences and refuses bad or overflowing text with an exact
 * message, and both together return each value unchanged. The Duration::min and
 * "9223372036854775807ns" rows show that Duration holds nanoseconds in a signed 64-bit count.
 */
#include "internal/timefmt/duration.hpp"

#include <gtest/gtest.h>

namespace corvane::timefmt {
namespace {

using namespace std::chrono_literals;

// Hours are never folded into days, so 72h stays "72h", and once hours or minutes appear every
// smaller unit is written, as in "1h0m0s".
TEST(Duration, FormatsInTheLargestFittingUnit) {
  const struct {
    Duration d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {45ns, "45ns"},
      {853200ns, "853.2\u00b5s"},
      {12040000ns, "12.04ms"},
      {1500ms, "1.5s"},
      {63200ms, "1m3.2s"},
      {72h + 3min + 500ms, "72h3m0.5s"},
      {-5s, "-5s"},
      {1h, "1h0m0s"},
      {Duration::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(Duration, ParsesUnitsFractionsAndSigns) {
  const struct {
    const char* text;
    Duration want;
  } cases[] = {
      {"0", 0ns},
      {"+0", 0ns},
      {"30s", 30s},
      {"1m30s", 90s},
      {"1.5h", 90min},
      {"250ms", 250ms},
      {"-5s", -5s},
      {".5s", 500ms},
      {"1us", 1us},
      {"1\u00b5s", 1us},
      {"1\u03bcs", 1us},
      {"2h45m", 165min},
      {"9223372036854775807ns", Duration::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, c.want);
  }
}

// "3000000h" is refused because three million hours is more than the 2562047 whole hours the range
// holds.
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

// Written text must parse back to the same value, from one nanosecond to a hundred hours, of
// either sign.
TEST(Duration, RoundTrips) {
  for (Duration d : {Duration{1}, Duration{999}, Duration{1234us}, Duration{61s + 7ns},
                     Duration{-90min}, Duration{100h}}) {
    auto back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, d);
  }
}

}  // namespace
}  // namespace corvane::timefmt
