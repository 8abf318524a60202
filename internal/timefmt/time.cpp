#include "internal/timefmt/time.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace corvane::timefmt {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// Floor division and its remainder, for instants before 1970.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}
constexpr int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil); valid for any year, 1 and 0 included.
constexpr int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;                                    // [0, 399]
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};

// The wall-clock fields of a count of seconds since 1970-01-01 00:00 in some
// zone (the offset already added).
constexpr Civil CivilFromSeconds(int64_t local_seconds) {
  const int64_t z = FloorDiv(local_seconds, kSecondsPerDay) + 719468;
  const int64_t sod = FloorMod(local_seconds, kSecondsPerDay);
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{yoe + era * 400 + (month <= 2),
               month,
               day,
               static_cast<int>(sod / 3600),
               static_cast<int>(sod / 60 % 60),
               static_cast<int>(sod % 60)};
}

static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysFromCivil(1, 1, 1) * kSecondsPerDay == -62135596800);

constexpr bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

constexpr int DaysInMonth(int64_t y, int m) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Appends v as decimal, zero-padded to width digits; a negative value gets a
// leading '-' before the padded digits ("-0001").
void AppendInt(std::string& out, int64_t v, int width) {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += buf[--n];
}

void AppendDateTime(std::string& out, const Civil& c, char separator) {
  AppendInt(out, c.year, 4);
  out += '-';
  AppendInt(out, c.month, 2);
  out += '-';
  AppendInt(out, c.day, 2);
  out += separator;
  AppendInt(out, c.hour, 2);
  out += ':';
  AppendInt(out, c.minute, 2);
  out += ':';
  AppendInt(out, c.second, 2);
}

// ".5", ".000123": nothing for zero, trailing zeros dropped.
void AppendFraction(std::string& out, int32_t nanos) {
  if (nanos == 0) return;
  char digits[9];
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + nanos % 10);
    nanos /= 10;
  }
  int len = 9;
  while (digits[len - 1] == '0') --len;
  out += '.';
  out.append(digits, len);
}

// The offset as sign, hours, separator, minutes; an offset's seconds (only
// historical local mean times have them) are dropped.
void AppendOffset(std::string& out, int32_t offset_seconds, std::string_view separator) {
  int32_t minutes = offset_seconds / 60;
  if (minutes < 0) {
    out += '-';
    minutes = -minutes;
  } else {
    out += '+';
  }
  AppendInt(out, minutes / 60, 2);
  out += separator;
  AppendInt(out, minutes % 60, 2);
}

void AppendRFC3339Zone(std::string& out, int32_t offset_seconds) {
  if (offset_seconds == 0) {
    out += 'Z';
  } else {
    AppendOffset(out, offset_seconds, ":");
  }
}

std::string OffsetName(int32_t offset_seconds) {
  std::string name;
  AppendOffset(name, offset_seconds, "");
  return name;
}

// The local zone's offset and abbreviation at an instant; nullopt when the C
// library cannot represent the instant.
struct Zone {
  int32_t offset;
  std::string abbreviation;
};

std::optional<Zone> LocalZoneAt(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return Zone{static_cast<int32_t>(tm.tm_gmtoff), tm.tm_zone != nullptr ? tm.tm_zone : ""};
}

// A time read with an explicit numeric offset: shown in the local zone when
// that zone has this very offset at that instant, else in a zone that has
// only the offset.
Time InZoneWithOffset(int64_t unix_seconds, int32_t nanos, int32_t offset) {
  if (auto local = LocalZoneAt(unix_seconds); local && local->offset == offset) {
    return Time::FromUnix(unix_seconds, nanos, offset, std::move(local->abbreviation));
  }
  return Time::FromUnix(unix_seconds, nanos, offset, "");
}

// A left-to-right reader over a text for the fixed layouts below. Each call
// consumes its piece only when it matches.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  std::string_view Rest() const { return text_.substr(pos_); }

  bool Char(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Exactly n decimal digits.
  bool Digits(int n, int* value) {
    if (text_.size() - pos_ < static_cast<size_t>(n)) return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    *value = v;
    return true;
  }

  // An optional fraction of a second: '.' or ',' and one or more digits;
  // digits after the ninth are read and ignored.
  bool Fraction(int32_t* nanos) {
    *nanos = 0;
    if (pos_ + 1 >= text_.size() || (text_[pos_] != '.' && text_[pos_] != ',') ||
        !IsDigit(text_[pos_ + 1])) {
      return true;
    }
    ++pos_;
    int32_t scale = 100'000'000;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) {
      *nanos += (text_[pos_] - '0') * scale;
      scale /= 10;
      ++pos_;
    }
    return true;
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  size_t pos_ = 0;
};

struct WallClock {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;

  bool Valid() const {
    return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) && hour <= 23 &&
           minute <= 59 && second <= 59;
  }
  // Seconds since the epoch of this wall-clock reading taken as UTC.
  int64_t AsUTC() const {
    return DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  }
};

bool ReadDate(Cursor& in, WallClock* w) {
  return in.Digits(4, &w->year) && in.Char('-') && in.Digits(2, &w->month) && in.Char('-') &&
         in.Digits(2, &w->day);
}

bool ReadHourMinute(Cursor& in, WallClock* w) {
  return in.Digits(2, &w->hour) && in.Char(':') && in.Digits(2, &w->minute);
}

// HH:MM:SS with an optional fraction.
bool ReadClock(Cursor& in, WallClock* w) {
  return ReadHourMinute(in, w) && in.Char(':') && in.Digits(2, &w->second) &&
         in.Fraction(&w->nanos);
}

// A signed offset, "+hh:mm" (with_colon) or "+hhmm". The ranges are as
// lenient as Go's time package: hours up to 24, minutes up to 60.
bool ReadOffset(Cursor& in, bool with_colon, int32_t* offset) {
  int sign = 0;
  if (in.Char('+')) {
    sign = 1;
  } else if (in.Char('-')) {
    sign = -1;
  } else {
    return false;
  }
  int hh = 0, mm = 0;
  if (!in.Digits(2, &hh) || (with_colon && !in.Char(':')) || !in.Digits(2, &mm)) return false;
  if (hh > 24 || mm > 60) return false;
  *offset = sign * (hh * 3600 + mm * 60);
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// "YYYY-MM-DD HH:MM:SS[.f] +hhmm ABBR", the form DBText writes.
std::optional<Time> ParseDBTextForm(std::string_view text) {
  Cursor in(text);
  WallClock w;
  int32_t offset = 0;
  if (!ReadDate(in, &w) || !in.Char(' ') || !ReadClock(in, &w) || !in.Char(' ') ||
      !ReadOffset(in, /*with_colon=*/false, &offset) || !in.Char(' ') || !w.Valid()) {
    return std::nullopt;
  }
  const std::string_view abbreviation = in.Rest();
  if (abbreviation.empty() || abbreviation.find_first_of(" \t\n\r\v\f") != std::string_view::npos) {
    return std::nullopt;
  }
  // A zone without a name was written with its offset in the name's place.
  std::string name(abbreviation);
  if (name == OffsetName(offset)) name.clear();
  return Time::FromUnix(w.AsUTC() - offset, w.nanos, offset, std::move(name));
}

enum class Layout { kSecondsOffset, kSeconds, kMinutes, kDate };

// One of the fallback layouts, with ' ' or 'T' between date and time.
std::optional<Time> ParseLayout(std::string_view text, Layout layout, char separator) {
  Cursor in(text);
  WallClock w;
  if (!ReadDate(in, &w)) return std::nullopt;
  if (layout != Layout::kDate) {
    if (!in.Char(separator)) return std::nullopt;
    const bool clock_ok = layout == Layout::kMinutes ? ReadHourMinute(in, &w) : ReadClock(in, &w);
    if (!clock_ok) return std::nullopt;
  }
  int32_t offset = 0;
  if (layout == Layout::kSecondsOffset && !ReadOffset(in, /*with_colon=*/true, &offset)) {
    return std::nullopt;
  }
  if (!in.AtEnd() || !w.Valid()) return std::nullopt;
  if (layout == Layout::kSecondsOffset)
    return InZoneWithOffset(w.AsUTC() - offset, w.nanos, offset);
  return Time::FromUnix(w.AsUTC(), w.nanos);
}

// After the date and the clock: "Z" (in either case when `any_case`), an
// offset ±hh:mm, or, when `zone_optional`, nothing (UTC).
std::optional<Time> readZone(Cursor& in, const WallClock& w, bool any_case, bool zone_optional) {
  if (zone_optional && in.AtEnd()) return Time::FromUnix(w.AsUTC(), w.nanos);
  if (in.Char('Z') || (any_case && in.Char('z'))) {
    if (!in.AtEnd()) return std::nullopt;
    return Time::FromUnix(w.AsUTC(), w.nanos);
  }
  int32_t offset = 0;
  if (!ReadOffset(in, /*with_colon=*/true, &offset) || !in.AtEnd()) return std::nullopt;
  return InZoneWithOffset(w.AsUTC() - offset, w.nanos, offset);
}

}  // namespace

Time Time::FromUnix(int64_t unix_seconds, int32_t nanos, int32_t offset_seconds,
                    std::string abbreviation) {
  Time t;
  t.unix_seconds_ = unix_seconds + FloorDiv(nanos, kNanosPerSecond);
  t.nanos_ = static_cast<int32_t>(FloorMod(nanos, kNanosPerSecond));
  t.offset_ = offset_seconds;
  t.abbrev_ = std::move(abbreviation);
  return t;
}

Time Time::NowUTC() {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  return FromUnix(FloorDiv(ns, kNanosPerSecond),
                  static_cast<int32_t>(FloorMod(ns, kNanosPerSecond)));
}

Time Time::NowLocal() { return NowUTC().InLocal(); }

Time Time::InUTC() const { return FromUnix(unix_seconds_, nanos_, 0, "UTC"); }

Time Time::InLocal() const {
  auto zone = LocalZoneAt(unix_seconds_);
  if (!zone) return InUTC();
  return FromUnix(unix_seconds_, nanos_, zone->offset, std::move(zone->abbreviation));
}

bool Time::IsZero() const { return unix_seconds_ == kZeroUnixSeconds && nanos_ == 0; }

bool Time::Before(const Time& other) const {
  return unix_seconds_ < other.unix_seconds_ ||
         (unix_seconds_ == other.unix_seconds_ && nanos_ < other.nanos_);
}

Time Time::Add(std::chrono::nanoseconds span) const {
  const int64_t nanos = span.count();
  Time t = *this;
  int64_t sec = unix_seconds_ + nanos / kNanosPerSecond;
  int64_t ns = nanos_ + nanos % kNanosPerSecond;
  if (ns < 0) {
    ns += kNanosPerSecond;
    --sec;
  } else if (ns >= kNanosPerSecond) {
    ns -= kNanosPerSecond;
    ++sec;
  }
  t.unix_seconds_ = sec;
  t.nanos_ = static_cast<int32_t>(ns);
  return t;
}

std::string Time::RFC3339() const {
  std::string out;
  out.reserve(40);
  AppendDateTime(out, CivilFromSeconds(unix_seconds_ + offset_), 'T');
  AppendFraction(out, nanos_);
  AppendRFC3339Zone(out, offset_);
  return out;
}

std::string Time::RFC3339Seconds() const {
  std::string out;
  out.reserve(32);
  AppendDateTime(out, CivilFromSeconds(unix_seconds_ + offset_), 'T');
  AppendRFC3339Zone(out, offset_);
  return out;
}

std::string Time::RFC3339Millis() const {
  std::string out;
  out.reserve(24);
  AppendDateTime(out, CivilFromSeconds(unix_seconds_), 'T');
  out += '.';
  AppendInt(out, nanos_ / 1'000'000, 3);
  out += 'Z';
  return out;
}

std::string Time::DBText() const {
  std::string out;
  out.reserve(40);
  AppendDateTime(out, CivilFromSeconds(unix_seconds_ + offset_), ' ');
  AppendFraction(out, nanos_);
  out += ' ';
  AppendOffset(out, offset_, "");
  out += ' ';
  if (abbrev_.empty()) {
    AppendOffset(out, offset_, "");
  } else {
    out += abbrev_;
  }
  return out;
}

std::string Time::DateTimeText() const {
  std::string out;
  AppendDateTime(out, CivilFromSeconds(unix_seconds_ + offset_), ' ');
  return out;
}

std::optional<Time> ParseDBText(std::string_view text) {
  std::string_view form = text;
  if (const size_t m = form.find("m="); m != std::string_view::npos) form = form.substr(0, m);
  if (auto t = ParseDBTextForm(TrimBlanks(form))) return t;

  if (text.ends_with('Z')) text.remove_suffix(1);
  for (Layout layout : {Layout::kSecondsOffset, Layout::kSeconds, Layout::kMinutes}) {
    for (char separator : {' ', 'T'}) {
      if (auto t = ParseLayout(text, layout, separator)) return t;
    }
  }
  return ParseLayout(text, Layout::kDate, ' ');
}

std::optional<Time> ParseNodeTimestamp(std::string_view text) {
  Cursor in(text);
  WallClock w;
  if (!ReadDate(in, &w) || !in.Char('T') || !ReadClock(in, &w) || !w.Valid()) return std::nullopt;
  return readZone(in, w, /*any_case=*/false, /*zone_optional=*/true);
}

std::optional<Time> ParseRFC3339(std::string_view text) {
  // ReadClock also takes a comma before the fraction; RFC 3339 does not.
  if (text.find(',') != std::string_view::npos) return std::nullopt;
  Cursor in(text);
  WallClock w;
  if (!ReadDate(in, &w) || !(in.Char('T') || in.Char('t')) || !ReadClock(in, &w) || !w.Valid()) {
    return std::nullopt;
  }
  return readZone(in, w, /*any_case=*/true, /*zone_optional=*/false);
}

std::optional<Time> ParseDate(std::string_view text) {
  Cursor in(text);
  WallClock w;
  if (!ReadDate(in, &w) || !in.AtEnd() || !w.Valid()) return std::nullopt;
  return Time::FromUnix(w.AsUTC(), 0);
}

}  // namespace corvane::timefmt
