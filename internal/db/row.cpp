/*
 * Implements Row's getters. Each one checks the column index, takes the stored Value by its
 * variant alternative, and converts between integer, real and text where it can. Otherwise it
 * builds an error worded like Go's database/sql scan errors, naming the stored type by its Go
 * name. The Opt getters return empty for NULL and defer to the plain getter. The scanInto
 * overloads wrap the getters and add narrowing checks.
 */
#include "internal/db/row.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace corvane::db {

namespace {

// Go's names for the stored types, as its scan errors print them.
const char* typeName(const Value& v) {
  // Indexes follow the order of Value's alternatives, so only index 4, the time value, reaches
  // default.
  switch (v.index()) {
    case 0:
      return "<nil>";
    case 1:
      return "int64";
    case 2:
      return "float64";
    case 3:
      return "string";
    default:
      return "time.Time";
  }
}

std::string formatDouble(double d) { return fmt::format("{}", d); }

std::string valueText(const Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return formatDouble(*d);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* t = std::get_if<timefmt::Time>(&v)) return t->RFC3339();
  return "";
}

}  // namespace

std::string_view Row::ColumnName(int i) const {
  // names_ is null in a default-constructed Row, so this check also covers rows not filled by
  // Rows.
  if (!names_ || i < 0 || i >= static_cast<int>(names_->size())) return {};
  return (*names_)[static_cast<size_t>(i)];
}

bool Row::IsNull(int i) const {
  // An out-of-range index counts as not NULL, so the Opt getters pass it on to the plain getter,
  // which reports the range error.
  return i >= 0 && i < ColumnCount() && std::holds_alternative<std::monostate>(At(i));
}

// ColumnName yields an empty name for a bad index, so the message still forms.
Error Row::scanError(int i, std::string_view what) const {
  return Error(
      fmt::format("sql: Scan error on column index {}, name \"{}\": {}", i, ColumnName(i), what));
}

Status Row::scanCountError(size_t given) const {
  return Fail(
      fmt::format("sql: expected {} destination arguments in Scan, not {}", values_.size(), given));
}

Result<int64_t> Row::Int64(int i) const {
  if (i < 0 || i >= ColumnCount()) {
    return std::unexpected(
        Error(fmt::format("sql: column index {} out of range [0, {})", i, ColumnCount())));
  }
  const Value& v = At(i);
  if (const auto* n = std::get_if<int64_t>(&v)) return *n;
  if (std::holds_alternative<std::monostate>(v)) {
    return std::unexpected(scanError(i, "converting NULL to int64 is unsupported"));
  }
  if (const auto* d = std::get_if<double>(&v)) {
    // The bounds are -2^63 and 2^63, both exact as doubles. 2^63 is excluded because it exceeds
    // INT64_MAX, which keeps the cast defined. So 3.0 gives 3, while 3.5 and NaN fall through to
    // the error.
    if (std::trunc(*d) == *d && *d >= -9.223372036854775808e18 && *d < 9.223372036854775808e18) {
      return static_cast<int64_t>(*d);
    }
  }
  if (const auto* s = std::get_if<std::string>(&v)) {
    int64_t n = 0;
    // from_chars accepts a leading minus but no plus sign or whitespace, and the end check rejects
    // trailing characters: "42" converts, while " 42" and "42x" fail. A value beyond int64 sets ec
    // and fails too.
    auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), n);
    if (ec == std::errc() && end == s->data() + s->size()) return n;
  }
  return std::unexpected(scanError(
      i, fmt::format("converting driver.Value type {} (\"{}\") to a int64: invalid syntax",
                     typeName(v), valueText(v))));
}

Result<std::optional<int64_t>> Row::OptInt64(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Int64(i);
}

Result<double> Row::Double(int i) const {
  if (i < 0 || i >= ColumnCount()) {
    return std::unexpected(
        Error(fmt::format("sql: column index {} out of range [0, {})", i, ColumnCount())));
  }
  const Value& v = At(i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  // Integers beyond 2^53 round to the nearest double.
  if (const auto* n = std::get_if<int64_t>(&v)) return static_cast<double>(*n);
  if (std::holds_alternative<std::monostate>(v)) {
    return std::unexpected(scanError(i, "converting NULL to float64 is unsupported"));
  }
  if (const auto* s = std::get_if<std::string>(&v)) {
    double d = 0;
    // The whole text must parse: "1e3" gives 1000, while "1.5 " fails the end check.
    auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), d);
    if (ec == std::errc() && end == s->data() + s->size()) return d;
  }
  return std::unexpected(scanError(
      i, fmt::format("converting driver.Value type {} (\"{}\") to a float64: invalid syntax",
                     typeName(v), valueText(v))));
}

Result<std::optional<double>> Row::OptDouble(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Double(i);
}

Result<std::string> Row::Text(int i) const {
  if (i < 0 || i >= ColumnCount()) {
    return std::unexpected(
        Error(fmt::format("sql: column index {} out of range [0, {})", i, ColumnCount())));
  }
  if (IsNull(i)) return std::unexpected(scanError(i, "converting NULL to string is unsupported"));
  // An int64 of 7 gives "7" and a real of 2.5 gives "2.5".
  return valueText(At(i));
}

Result<std::optional<std::string>> Row::OptText(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Text(i);
}

Result<timefmt::Time> Row::Time(int i) const {
  if (i < 0 || i >= ColumnCount()) {
    return std::unexpected(
        Error(fmt::format("sql: column index {} out of range [0, {})", i, ColumnCount())));
  }
  const Value& v = At(i);
  // No parse from text is tried here, since conversion happened when the row was read; a string
  // value reaches the error as type string.
  if (const auto* t = std::get_if<timefmt::Time>(&v)) return *t;
  return std::unexpected(scanError(
      i, fmt::format("unsupported Scan, storing driver.Value type {} into type *time.Time",
                     typeName(v))));
}

Result<std::optional<timefmt::Time>> Row::OptTime(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Time(i);
}

Status Row::scanInto(int i, int64_t& out) const {
  auto v = Int64(i);
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}

Status Row::scanInto(int i, int& out) const {
  auto v = Int64(i);
  if (!v) return std::unexpected(v.error());
  // On a 32-bit int, 3000000000 fails here instead of wrapping.
  if (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) {
    return std::unexpected(scanError(
        i, fmt::format("converting driver.Value type int64 (\"{}\") to a int: value out of range",
                       *v)));
  }
  out = static_cast<int>(*v);
  return {};
}

Status Row::scanInto(int i, bool& out) const {
  auto v = Int64(i);
  if (!v) return std::unexpected(v.error());
  // A stored 2 fails rather than reading as true, while a text "1" converts through Int64 first.
  if (*v != 0 && *v != 1) {
    return std::unexpected(
        scanError(i, fmt::format("sql/driver: couldn't convert {} into type bool", *v)));
  }
  out = *v == 1;
  return {};
}

Status Row::scanInto(int i, double& out) const {
  auto v = Double(i);
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}

Status Row::scanInto(int i, std::string& out) const {
  auto v = Text(i);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

Status Row::scanInto(int i, timefmt::Time& out) const {
  auto v = Time(i);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

}  // namespace corvane::db
