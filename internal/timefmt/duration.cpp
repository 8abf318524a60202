/*
 * Durations are handled as an unsigned nanosecond magnitude plus a separate sign. ParseDuration
 * reads number-and-unit pairs: LeadingInt takes the integer part, LeadingFraction the fraction,
 * and UnitNanos the scale. Each pair is added to a running total that is checked against kLimit
 * after every step. FormatDuration works on the magnitude and builds its text from the right,
 * using PrependFrac for the fraction and PrependInt for the whole parts.
 */
#include "internal/timefmt/duration.hpp"

#include <cstdint>
#include <string>

namespace corvane::timefmt {
namespace {

// This is one more than the largest int64, so the most negative duration can be parsed. Positive
// results are checked against kLimit - 1 only at the end.
constexpr uint64_t kLimit = uint64_t{1} << 63;

// Units in nanoseconds, for the arithmetic on unsigned counts below.
constexpr uint64_t kMicrosecond = 1000;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr uint64_t kSecond = 1000 * kMillisecond;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::unexpected<std::string> Invalid(std::string_view orig) {
  return std::unexpected("time: invalid duration " + Quoted(orig));
}

// Consumes leading decimal digits; false on overflow.
bool LeadingInt(std::string_view& s, uint64_t& x) {
  size_t i = 0;
  x = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Checking before the multiply keeps x * 10 from wrapping around in uint64.
    if (x > kLimit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes the digits of a fraction; digits beyond what fits are ignored.
void LeadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  size_t i = 0;
  x = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (overflow) continue;
    // Once a digit would overflow, the remaining digits are consumed but dropped. Scale stops
    // growing at the same point, so f / scale still equals the digits kept.
    if (x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

uint64_t UnitNanos(std::string_view u) {
  if (u == "ns") return 1;
  // Both the micro sign and the Greek mu are accepted.
  if (u == "us" || u == "\u00b5s" || u == "\u03bcs") return 1000;
  if (u == "ms") return 1000 * 1000;
  if (u == "s") return kSecond;
  if (u == "m") return kMinute;
  if (u == "h") return kHour;
  // Zero marks an unknown unit.
  return 0;
}

// Writes the fraction v/10^prec (".125", trailing zeros dropped, nothing when
// zero) in front of `end` and returns v/10^prec.
uint64_t PrependFrac(std::string& out, uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    // Digits come from the least significant end, and trailing zeros are skipped until the first
    // nonzero digit. For v = 1500 and prec = 3, this writes ".5" and returns 1.
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out.insert(0, "." + digits);
  return v;
}

void PrependInt(std::string& out, uint64_t v) { out.insert(0, std::to_string(v)); }

}  // namespace

std::expected<Duration, std::string> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0" needs no unit; "0s" goes through the loop instead.
  if (s == "0") return Duration::zero();
  if (s.empty()) return Invalid(text);

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return Invalid(text);
    size_t before = s.size();
    uint64_t v = 0;
    if (!LeadingInt(s, v)) return Invalid(text);
    // pre and post record whether digits came before and after the dot, so "." or ".s" alone is
    // rejected.
    bool pre = before != s.size();

    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      LeadingFraction(s, f, scale);
      post = at != s.size();
    }
    if (!pre && !post) return Invalid(text);

    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
    // A number with no unit ends here, as in "30".
    if (i == 0) return std::unexpected("time: missing unit in duration " + Quoted(text));
    std::string_view unit_text = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = UnitNanos(unit_text);
    if (unit == 0) {
      return std::unexpected("time: unknown unit " + Quoted(unit_text) + " in duration " +
                             Quoted(text));
    }
    if (v > kLimit / unit) return Invalid(text);
    v *= unit;
    if (f > 0) {
      // The fraction goes through double. For "1.5h", f = 5 and scale = 10, which adds 5 * 3600e9
      // / 10 = 1800e9 ns.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return Invalid(text);
    }
    total += v;
    if (total > kLimit) return Invalid(text);
  }
  // Unsigned negation and then the cast give the negative value; a total of exactly 2^63 becomes
  // the int64 minimum.
  if (neg) return Duration(static_cast<int64_t>(0 - total));
  if (total > kLimit - 1) return Invalid(text);
  return Duration(static_cast<int64_t>(total));
}

std::string FormatDuration(Duration d) {
  uint64_t u = static_cast<uint64_t>(d.count());
  bool neg = d < Duration::zero();
  // Negating in unsigned arithmetic also handles the int64 minimum, whose magnitude does not fit
  // in int64.
  if (neg) u = 0 - u;

  std::string out;
  // The unit follows the magnitude. 853200 ns is under a millisecond, so prec is 3 with µs, which
  // gives "853.2µs".
  if (u < kSecond) {
    if (u == 0) return "0s";
    int prec;
    if (u < kMicrosecond) {
      prec = 0;
      out = "ns";
    } else if (u < kMillisecond) {
      prec = 3;
      out = "\u00b5s";
    } else {
      prec = 6;
      out = "ms";
    }
    u = PrependFrac(out, u, prec);
    PrependInt(out, u);
  } else {
    out = "s";
    // For 90.5 s, the fraction gives ".5" and returns 90. Then 90 % 60 = 30 gives "30.5s", and the
    // remaining 1 becomes "1m30.5s".
    u = PrependFrac(out, u, 9);
    PrependInt(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      PrependInt(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(0, "h");
        PrependInt(out, u);
      }
    }
  }
  if (neg) out.insert(0, "-");
  return out;
}

}  // namespace corvane::timefmt
