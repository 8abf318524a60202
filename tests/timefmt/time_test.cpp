/*
 * Checks the Time value and its parsers under controlled TZ settings: the text it writes, its
 * calendar against gmtime_r, arithmetic and comparison, local zone rules, and the parsers for node
 * timestamps, client RFC 3339 text, bare dates and stored database text. Cases go through Show, so
 * one string pins both the instant with its offset and the chosen zone name. The fixture sets UTC0
 * before each test and restores the process's TZ after it.
 */
#include "internal/timefmt/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace corvane::timefmt {
namespace {

using namespace std::chrono_literals;

// Runs each test with TZ set by the test and restores the process's zone.
class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TZ is saved before any change so TearDown can put it back; an unset TZ stays unset, not
    // empty.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    SetZone("UTC0");
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library reread TZ; without it the next test could still convert with this
    // test's zone.
    tzset();
  }
  static void SetZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

  // The parsed value as "RFC 3339 | database text", or "none".
  static std::string Show(const std::optional<Time>& t) {
    // An empty optional is a refused input, so every table row compares one string.
    if (!t) return "none";
    return t->RFC3339() + " | " + t->DBText();
  }

 private:
  std::optional<std::string> saved_tz_;
};

// Central European time with its summer rule; needs no zone database.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

constexpr int64_t k2026_06_06_122345 = 1780748625;  // 2026-06-06T12:23:45Z

// RFC3339 keeps the fraction without trailing zeros, RFC3339Seconds drops it, and DBText writes a
// four-digit offset and the name, or those digits again when the name is empty. Offset 20700 s is
// 5h45m, so 12:23:45 UTC reads 18:08:45+05:45.
TEST_F(TimeTest, TextForms) {
  const struct {
    Time t;
    const char* rfc3339;
    const char* rfc3339_seconds;
    const char* db_text;
  } cases[] = {
      {Time(), "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01 00:00:00 +0000 UTC"},
      {Time::FromUnix(k2026_06_06_122345, 0), "2026-06-06T12:23:45Z", "2026-06-06T12:23:45Z",
       "2026-06-06 12:23:45 +0000 UTC"},
      {Time::FromUnix(k2026_06_06_122345, 500'000'000, 7200, "CEST"), "2026-06-06T14:23:45.5+02:00",
       "2026-06-06T14:23:45+02:00", "2026-06-06 14:23:45.5 +0200 CEST"},
      {Time::FromUnix(k2026_06_06_122345, 123'456'789, -18000, ""),
       "2026-06-06T07:23:45.123456789-05:00", "2026-06-06T07:23:45-05:00",
       "2026-06-06 07:23:45.123456789 -0500 -0500"},
      {Time::FromUnix(k2026_06_06_122345, 1'000, 20700, "+0545"),
       "2026-06-06T18:08:45.000001+05:45", "2026-06-06T18:08:45+05:45",
       "2026-06-06 18:08:45.000001 +0545 +0545"},
      // Before 1970, and a leap day.
      {Time::FromUnix(-1, 0), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z",
       "1969-12-31 23:59:59 +0000 UTC"},
      {Time::FromUnix(1709164800, 0), "2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z",
       "2024-02-29 00:00:00 +0000 UTC"},
      // A zero offset is "Z" whatever the zone's name.
      {Time::FromUnix(0, 0, 0, ""), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z",
       "1970-01-01 00:00:00 +0000 +0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rfc3339);
    EXPECT_EQ(c.rfc3339, c.t.RFC3339());
    EXPECT_EQ(c.rfc3339_seconds, c.t.RFC3339Seconds());
    EXPECT_EQ(c.db_text, c.t.DBText());
  }
  // Wall time in the value's own offset, 12:23:45 UTC plus two hours, with even a 5 ns fraction
  // dropped.
  EXPECT_EQ("2026-06-06 14:23:45",
            Time::FromUnix(k2026_06_06_122345, 5, 7200, "CEST").DateTimeText());
}

// The calendar arithmetic against the C library's own, from year 1 to 9999.
TEST_F(TimeTest, CalendarMatchesGmtime) {
  constexpr int64_t kYear1 = -62135596800, kYear10000 = 253402300800;
  // Each step is 97 days plus 3607 seconds, one hour and seven seconds over whole days, so samples
  // fall at changing times of day across the range.
  for (int64_t s = kYear1; s < kYear10000; s += 86400 * 97 + 3607) {
    const time_t tt = s;
    std::tm tm{};
    ASSERT_NE(nullptr, gmtime_r(&tt, &tm));
    char want[80];
    std::snprintf(want, sizeof want, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    const Time t = Time::FromUnix(s, 0);
    ASSERT_EQ(want, t.DateTimeText()) << s;
    // Reading DBText back must give the same instant, tying writer and parser over the whole
    // range.
    const auto back = ParseDBText(t.DBText());
    ASSERT_TRUE(back && back->SameInstant(t)) << t.DBText();
  }
}

// t is 100.9 s at +01:00, wall time 01:01:40.9: adding 500 ms carries into the next second,
// subtracting 1 s borrows, and subtracting 900 ms lands on a whole second, written with no
// fraction.
TEST_F(TimeTest, Arithmetic) {
  const Time t = Time::FromUnix(100, 900'000'000, 3600, "CET");
  EXPECT_EQ("1970-01-01T01:01:41.4+01:00", t.Add(500ms).RFC3339());
  EXPECT_EQ("1970-01-01T01:01:39.9+01:00", t.Add(-1s).RFC3339());
  EXPECT_EQ("1970-01-01T01:01:40+01:00", t.Add(-900ms).RFC3339());
  EXPECT_TRUE(t.Before(t.Add(1ns)));
  EXPECT_FALSE(t.Before(t));
  EXPECT_TRUE(t.Add(1ns).After(t));
  EXPECT_TRUE(t.SameInstant(t.InUTC()));
  EXPECT_EQ("UTC", t.InUTC().Abbreviation());

  // The zero Time is year 1 in UTC, not the epoch, so FromUnix(0, 0) is not zero; moving zero into
  // the local zone keeps it zero.
  EXPECT_TRUE(Time().IsZero());
  EXPECT_TRUE(Time().InLocal().IsZero());
  EXPECT_FALSE(Time().Add(1ns).IsZero());
  EXPECT_FALSE(Time::FromUnix(0, 0).IsZero());
}

TEST_F(TimeTest, LocalZoneFollowsTheRules) {
  SetZone(kBerlin);
  // 10:00 at +0100 and 12:00 at +0200 are 09:00 and 10:00 UTC, so the kBerlin rules give one hour
  // in winter and two in summer.
  EXPECT_EQ("2025-01-01 10:00:00 +0100 CET", Time::FromUnix(1735722000, 0).InLocal().DBText());
  EXPECT_EQ("2025-07-01 12:00:00 +0200 CEST", Time::FromUnix(1751364000, 0).InLocal().DBText());
  const Time now = Time::NowLocal();
  EXPECT_TRUE(now.OffsetSeconds() == 3600 || now.OffsetSeconds() == 7200);
  // NowLocal is read first, so its second can never be later than NowUTC's.
  EXPECT_LE(now.UnixSeconds() - Time::NowUTC().UnixSeconds(), 0);
}

// The row's zone decides only the name: an offset takes the local name when that zone has it at
// that instant, else its own digits; no offset means UTC. Under kBerlin a zero offset matches no
// rule, so it is written Z but named +0000.
TEST_F(TimeTest, NodeTimestampAccepted) {
  const struct {
    const char* tz;
    const char* text;
    const char* want;
  } cases[] = {
      {"UTC0", "2025-01-01T10:00:00Z", "2025-01-01T10:00:00Z | 2025-01-01 10:00:00 +0000 UTC"},
      {"UTC0", "2025-01-01T10:00:00", "2025-01-01T10:00:00Z | 2025-01-01 10:00:00 +0000 UTC"},
      {"UTC0", "2025-01-01T10:00:00.250Z",
       "2025-01-01T10:00:00.25Z | 2025-01-01 10:00:00.25 +0000 UTC"},
      {"UTC0", "2025-01-01T10:00:00,5", "2025-01-01T10:00:00.5Z | 2025-01-01 10:00:00.5 +0000 UTC"},
      // Digits after the ninth are ignored, not rounded.
      {"UTC0", "2025-01-01T10:00:00.1234567899Z",
       "2025-01-01T10:00:00.123456789Z | 2025-01-01 10:00:00.123456789 +0000 UTC"},
      // An offset takes the local zone's name only when that zone has the
      // offset at that instant.
      {kBerlin, "2025-01-01T10:00:00+01:00",
       "2025-01-01T10:00:00+01:00 | 2025-01-01 10:00:00 +0100 CET"},
      {kBerlin, "2025-07-01T10:00:00+02:00",
       "2025-07-01T10:00:00+02:00 | 2025-07-01 10:00:00 +0200 CEST"},
      {kBerlin, "2025-07-01T10:00:00+01:00",
       "2025-07-01T10:00:00+01:00 | 2025-07-01 10:00:00 +0100 +0100"},
      {"UTC0", "2025-01-01T10:00:00+01:00",
       "2025-01-01T10:00:00+01:00 | 2025-01-01 10:00:00 +0100 +0100"},
      {"UTC0", "2025-01-01T10:00:00+00:00", "2025-01-01T10:00:00Z | 2025-01-01 10:00:00 +0000 UTC"},
      {kBerlin, "2025-01-01T10:00:00-00:00",
       "2025-01-01T10:00:00Z | 2025-01-01 10:00:00 +0000 +0000"},
      {"UTC0", "2024-02-29T23:59:59-05:30",
       "2024-02-29T23:59:59-05:30 | 2024-02-29 23:59:59 -0530 -0530"},
      {"UTC0", "2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z | 2000-02-29 00:00:00 +0000 UTC"},
      {"UTC0", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z | 0001-01-01 00:00:00 +0000 UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.text);
    SetZone(c.tz);
    EXPECT_EQ(c.want, Show(ParseNodeTimestamp(c.text)));
  }
  // Back to UTC0 so the check below ignores the last row's zone; 10:00 at +01:00 is one hour
  // before 10:00 UTC.
  SetZone("UTC0");
  // The instant is decided by the offset.
  EXPECT_EQ(1735725600 - 3600, ParseNodeTimestamp("2025-01-01T10:00:00+01:00")->UnixSeconds());
}

TEST_F(TimeTest, NodeTimestampRejected) {
  // Each entry breaks one rule: upper-case T and Z, two-digit fields with a four-digit year, a
  // colon in the offset, seconds present, a real day and clock time, digits after a point, nothing
  // around the text. 2100 is not a leap year, unlike 2000 accepted above.
  const char* cases[] = {
      "",
      "2025-01-01 10:00:00",       // blank instead of T
      "2025-01-01t10:00:00Z",      // lower-case t
      "2025-01-01T10:00:00z",      // lower-case z
      "2025-01-01T10:00:00+0100",  // offset without colon
      "2025-01-01T10:00:00+01",    // offset without minutes
      "2025-01-01",                // date alone
      "2025-01-01T10:00",          // no seconds
      "2025-01-01T10:00:60Z",      // leap second
      "2025-01-01T24:00:00Z",
      "2025-01-01T10:60:00Z",
      "2025-02-29T10:00:00Z",  // not leap years
      "2100-02-29T10:00:00Z",
      "2025-04-31T10:00:00Z",
      "2025-13-01T10:00:00Z",
      "2025-00-01T10:00:00Z",
      "25-01-01T10:00:00Z",
      "2025-1-01T10:00:00Z",
      "2025-01-01T10:00:00.Z",  // point without digits
      "2025-01-01T10:00:00Z ",
      " 2025-01-01T10:00:00Z",
      "2025-01-01T10:00:00+01:00x",
      "2025-01-01T10:00:00+25:00",
      "+2025-01-01T10:00:00Z",
  };
  for (const char* text : cases) {
    EXPECT_EQ("none", Show(ParseNodeTimestamp(text))) << '"' << text << '"';
  }
}

// What clients send in query parameters: a node timestamp's layout with
// "t" and "z" in either case, a zone required and no comma fraction.
TEST_F(TimeTest, RFC3339) {
  // kBerlin makes the June +02:00 row take CEST, while -05:00, which that zone never has, keeps
  // its digits.
  SetZone(kBerlin);
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"2026-06-06T12:23:45Z", "2026-06-06T12:23:45Z | 2026-06-06 12:23:45 +0000 UTC"},
      {"2026-06-06t12:23:45z", "2026-06-06T12:23:45Z | 2026-06-06 12:23:45 +0000 UTC"},
      {"2026-06-06T14:23:45.5+02:00",
       "2026-06-06T14:23:45.5+02:00 | 2026-06-06 14:23:45.5 +0200 CEST"},
      {"2026-06-06T07:23:45.000000001-05:00",
       "2026-06-06T07:23:45.000000001-05:00 | 2026-06-06 07:23:45.000000001 -0500 -0500"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z | 0001-01-01 00:00:00 +0000 UTC"},
      // Refused: no zone, a comma fraction, a blank for "T" or the sign,
      // anything a node timestamp refuses.
      {"2026-06-06T12:23:45", "none"},
      {"2026-06-06T12:23:45,5Z", "none"},
      {"2026-06-06 12:23:45Z", "none"},
      {"2026-06-06T12:23:45 02:00", "none"},
      {"2026-06-06T12:23:45+0200", "none"},
      {"2026-02-30T00:00:00Z", "none"},
      {"2026-06-06T12:23:45Zz", "none"},
      {"2026-06-06T12:23:45.Z", "none"},
      {"", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, Show(ParseRFC3339(c.text))) << '"' << c.text << '"';
  }
}

// Exports write every time in UTC to the millisecond, whatever its zone and
// precision, so that all rows have one width and compare as text.
TEST_F(TimeTest, MillisecondsInUTC) {
  const struct {
    Time t;
    const char* want;
  } cases[] = {
      {Time(), "0001-01-01T00:00:00.000Z"},
      {Time::FromUnix(k2026_06_06_122345, 0), "2026-06-06T12:23:45.000Z"},
      {Time::FromUnix(k2026_06_06_122345, 500'000'000, 7200, "CEST"), "2026-06-06T12:23:45.500Z"},
      // Cut off, not rounded: the millisecond the instant lies in.
      {Time::FromUnix(k2026_06_06_122345, 999'999'999, -18000, ""), "2026-06-06T12:23:45.999Z"},
      {Time::FromUnix(k2026_06_06_122345, 1'000, 20700, "+0545"), "2026-06-06T12:23:45.000Z"},
      {Time::FromUnix(-1, 546'000'000), "1969-12-31T23:59:59.546Z"},
  };
  // Each value is moved to UTC first, so zoned rows print the plain clock time; one second before
  // the epoch plus 546 ms prints 23:59:59.546, the fraction counted forward.
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, c.t.RFC3339Millis());
  }
}

TEST_F(TimeTest, DateIsItsMidnightInUTC) {
  // Under kBerlin a date still reads as UTC midnight; only a full YYYY-MM-DD with nothing around
  // it is accepted.
  SetZone(kBerlin);
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"2026-06-06", "2026-06-06T00:00:00Z | 2026-06-06 00:00:00 +0000 UTC"},
      {"2024-02-29", "2024-02-29T00:00:00Z | 2024-02-29 00:00:00 +0000 UTC"},
      {"2026-02-29", "none"},
      {"2026-6-6", "none"},
      {"2026-06-06T00:00:00Z", "none"},
      {"2026-06-06 ", "none"},
      {"", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, Show(ParseDate(c.text))) << '"' << c.text << '"';
  }
}

// Run under UTC0 from SetUp, so an offset without a name gets its digits as name, a name in the
// text is kept, and text without an offset is UTC. Surrounding blanks and a monotonic suffix pass
// on the named layout, yet one trailing blank fails the plain one.
TEST_F(TimeTest, DatabaseTextReadBack) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      // The form DBText writes, with what Go appends after it.
      {"2026-06-06 12:23:45 +0000 UTC", "2026-06-06T12:23:45Z | 2026-06-06 12:23:45 +0000 UTC"},
      {"2026-06-06 14:23:45.5 +0200 CEST",
       "2026-06-06T14:23:45.5+02:00 | 2026-06-06 14:23:45.5 +0200 CEST"},
      {"2026-06-06 14:23:45 +0200 +0200",
       "2026-06-06T14:23:45+02:00 | 2026-06-06 14:23:45 +0200 +0200"},
      {" 2026-06-06 12:23:45.000000001 +0000 UTC m=+0.001234 ",
       "2026-06-06T12:23:45.000000001Z | 2026-06-06 12:23:45.000000001 +0000 UTC"},
      // datetime('now') and the other stored layouts.
      {"2026-06-06 12:23:45", "2026-06-06T12:23:45Z | 2026-06-06 12:23:45 +0000 UTC"},
      {"2026-06-06T12:23:45Z", "2026-06-06T12:23:45Z | 2026-06-06 12:23:45 +0000 UTC"},
      {"2026-06-06 12:23:45.75", "2026-06-06T12:23:45.75Z | 2026-06-06 12:23:45.75 +0000 UTC"},
      {"2026-06-06 14:23:45+02:00", "2026-06-06T14:23:45+02:00 | 2026-06-06 14:23:45 +0200 +0200"},
      {"2026-06-06T14:23:45.5+02:00",
       "2026-06-06T14:23:45.5+02:00 | 2026-06-06 14:23:45.5 +0200 +0200"},
      {"2026-06-06 12:23", "2026-06-06T12:23:00Z | 2026-06-06 12:23:00 +0000 UTC"},
      {"2026-06-06T12:23Z", "2026-06-06T12:23:00Z | 2026-06-06 12:23:00 +0000 UTC"},
      {"2026-06-06", "2026-06-06T00:00:00Z | 2026-06-06 00:00:00 +0000 UTC"},
      // Not a time.
      {"yesterday", "none"},
      {"", "none"},
      {"2026-06-06 12:23:45 +0000", "none"},
      {"2026-06-06 12:23:45 UTC", "none"},
      {"2026-06-31 12:23:45", "none"},
      {"2026-06-06 12:23:45ZZ", "none"},
      {"2026-06-06 12:23:45 ", "none"},
      {"2026-06-06T", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, Show(ParseDBText(c.text))) << '"' << c.text << '"';
  }
}

TEST_F(TimeTest, DatabaseTextRoundTrip) {
  // InLocal at this June instant gives CEST, so the values cover a named zone, UTC, an unnamed
  // offset of minus 3h30m and the zero value.
  SetZone(kBerlin);
  const Time values[] = {
      Time(),
      Time::FromUnix(k2026_06_06_122345, 500'000'000),
      Time::FromUnix(k2026_06_06_122345, 1).InLocal(),
      Time::FromUnix(k2026_06_06_122345, 0, -12600, ""),
  };
  for (const Time& t : values) {
    const auto back = ParseDBText(t.DBText());
    ASSERT_TRUE(back) << t.DBText();
    EXPECT_TRUE(back->SameInstant(t)) << t.DBText();
    // Offset and name must survive the text too, so a stored value prints as it was written.
    EXPECT_EQ(t.OffsetSeconds(), back->OffsetSeconds()) << t.DBText();
    EXPECT_EQ(t.Abbreviation(), back->Abbreviation()) << t.DBText();
  }
}

}  // namespace
}  // namespace corvane::timefmt
