#pragma once
// Time values: an instant with the zone it was observed in.
//
// The hub reads times from the database, from MQTT payloads and from its own
// clock, and writes them in three text forms:
//   - RFC 3339 for JSON ("2026-06-06T12:23:45.5Z", "...+02:00"),
//   - the database text form ("2026-06-06 12:23:45.5 +0000 UTC"),
//   - SQLite's datetime('now') form, which it only reads.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::timefmt {

// An instant (seconds and nanoseconds since the Unix epoch, proleptic
// Gregorian calendar, no leap seconds) together with a zone: an offset east of
// UTC in seconds and an abbreviation ("UTC", "CEST"; empty for a zone that has
// only an offset). A default-constructed Time is the zero time,
// 0001-01-01 00:00:00 UTC, which stands for "never set".
class Time {
 public:
  Time() = default;

  // The instant unix_seconds + nanos/1e9 shown in the given zone.
  // nanos must lie in [0, 1e9).
  static Time FromUnix(int64_t unix_seconds, int32_t nanos, int32_t offset_seconds = 0,
                       std::string abbreviation = "UTC");

  // The wall clock now, in UTC.
  static Time NowUTC();
  // The wall clock now, in the process's local zone (offset and abbreviation
  // from the C library's view of TZ).
  static Time NowLocal();

  // The same instant in UTC / in the process's local zone.
  Time InUTC() const;
  Time InLocal() const;

  bool IsZero() const;
  int64_t UnixSeconds() const { return unix_seconds_; }
  int32_t Nanos() const { return nanos_; }
  int32_t OffsetSeconds() const { return offset_; }
  const std::string& Abbreviation() const { return abbrev_; }

  // Same instant (zones may differ).
  bool SameInstant(const Time& other) const {
    return unix_seconds_ == other.unix_seconds_ && nanos_ == other.nanos_;
  }
  // Orders by instant only.
  bool Before(const Time& other) const;
  bool After(const Time& other) const { return other.Before(*this); }
  // Adds a signed span, keeping the zone.
  Time Add(std::chrono::nanoseconds span) const;

  // RFC 3339 with a fraction only when non-zero (up to nine digits, trailing
  // zeros dropped), "Z" for a zero offset, else +hh:mm / -hh:mm.
  // The zero time is "0001-01-01T00:00:00Z".
  std::string RFC3339() const;
  // RFC 3339 to the whole second (the event envelope's "ts").
  std::string RFC3339Seconds() const;
  // The same instant in UTC, RFC 3339 with exactly three fraction digits
  // (the rest of the fraction cut off): "2026-12-17T05:54:39.546Z".
  std::string RFC3339Millis() const;

  // The database text form of a bound time value:
  // "YYYY-MM-DD HH:MM:SS[.fraction] +hhmm ABBR"; a zone without an
  // abbreviation repeats the offset ("+0200 +0200").
  std::string DBText() const;

  // "YYYY-MM-DD HH:MM:SS" in the value's own zone, without fraction or zone.
  std::string DateTimeText() const;

 private:
  int64_t unix_seconds_ = kZeroUnixSeconds;
  int32_t nanos_ = 0;
  int32_t offset_ = 0;
  std::string abbrev_ = "UTC";

  static constexpr int64_t kZeroUnixSeconds = -62135596800;  // 0001-01-01T00:00:00Z
};

// Reads a stored DATE/DATETIME/TIMESTAMP text back into a time value:
// first the database text form above (anything from the first "m=" on is
// ignored, blanks trimmed), then, after dropping one trailing "Z", the layouts
//   YYYY-MM-DD HH:MM:SS[.f]±hh:mm, the same with "T",
//   YYYY-MM-DD HH:MM:SS[.f], the same with "T",
//   YYYY-MM-DD HH:MM, the same with "T", YYYY-MM-DD
// (layouts without an offset read as UTC). nullopt when nothing fits.
std::optional<Time> ParseDBText(std::string_view text);

// Parses a status "timestamp": YYYY-MM-DDTHH:MM:SS[.frac|,frac] followed by
// "Z" or ±hh:mm (with an offset: the local zone when it has that offset at
// that instant, else a zone with the offset and no name), or the same
// without a zone (UTC). Calendar-valid, hour 00-23, second 00-59; digits of
// the fraction after the ninth are ignored. nullopt for anything else.
std::optional<Time> ParseNodeTimestamp(std::string_view text);

// Parses an RFC 3339 time as clients send it: YYYY-MM-DDTHH:MM:SS[.frac]
// followed by "Z" or ±hh:mm; "T" and "Z" in either case. Unlike a node
// timestamp, the zone is required and the fraction takes only ".". Ranges,
// fraction digits and the zone of the result are as for ParseNodeTimestamp.
// nullopt for anything else.
std::optional<Time> ParseRFC3339(std::string_view text);

// Parses a calendar date, YYYY-MM-DD exactly, as its first instant in UTC
// (midnight). nullopt for anything else.
std::optional<Time> ParseDate(std::string_view text);

}  // namespace corvane::timefmt
