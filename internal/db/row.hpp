#pragma once
// One result row of the hub database, copied out of its statement, and the
// conversions of its values.
//
// Time values: a text read from a column declared DATE, DATETIME or
// TIMESTAMP (any letter case, also through a subquery) is converted with
// timefmt::ParseDBText; a text that fits no layout stays text, and reading
// it with Row::Time fails. Expressions such as COALESCE(...) carry no
// declared type and come back as stored.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/errors/error.hpp"
#include "internal/timefmt/time.hpp"

namespace corvane::db {

class Rows;

// One column value as read: NULL, integer, real, text (blobs too), or a time
// value converted from the text of a date/time column.
using Value = std::variant<std::monostate, int64_t, double, std::string, timefmt::Time>;

// One result row, copied out of its statement. Column indexes start at 0.
// Getters fail (they never throw) on an index out of range, on NULL where a
// value is required, and on a value that does not convert; the texts follow
// "sql: Scan error on column index 2, name \"created_at\": ...".
class Row {
 public:
  Row() = default;

  int ColumnCount() const { return static_cast<int>(values_.size()); }
  // Empty for an index out of range.
  std::string_view ColumnName(int i) const;
  // The value as read. i must be in range.
  const Value& At(int i) const { return values_[static_cast<size_t>(i)]; }
  bool IsNull(int i) const;

  // Integers; a text or an integral real converts, NULL fails.
  [[nodiscard]] Result<int64_t> Int64(int i) const;
  [[nodiscard]] Result<std::optional<int64_t>> OptInt64(int i) const;
  // Reals; an integer or a numeric text converts, NULL fails.
  [[nodiscard]] Result<double> Double(int i) const;
  [[nodiscard]] Result<std::optional<double>> OptDouble(int i) const;
  // Texts; numbers are formatted, a time value comes back as RFC 3339.
  [[nodiscard]] Result<std::string> Text(int i) const;
  [[nodiscard]] Result<std::optional<std::string>> OptText(int i) const;
  // Time values of date/time columns. A text that was not a readable time,
  // a number and (for Time) NULL fail.
  [[nodiscard]] Result<timefmt::Time> Time(int i) const;
  [[nodiscard]] Result<std::optional<timefmt::Time>> OptTime(int i) const;

  // Reads every column into the given variables, in order, with the getter
  // that fits each type: int64_t, int, bool (0 or 1), double, std::string,
  // timefmt::Time, and std::optional of each (empty for NULL). The number of
  // variables must equal the number of columns. Stops at the first failure;
  // variables before it are already set.
  template <typename... T>
  [[nodiscard]] Status Scan(T&... out) const {
    if (sizeof...(T) != values_.size()) return scanCountError(sizeof...(T));
    Status s;
    int i = 0;
    ((s.has_value() ? (void)(s = scanInto(i++, out)) : (void)0), ...);
    return s;
  }

 private:
  friend class Rows;

  Error scanError(int i, std::string_view what) const;
  [[nodiscard]] Status scanCountError(size_t given) const;
  [[nodiscard]] Status scanInto(int i, int64_t& out) const;
  [[nodiscard]] Status scanInto(int i, int& out) const;
  [[nodiscard]] Status scanInto(int i, bool& out) const;
  [[nodiscard]] Status scanInto(int i, double& out) const;
  [[nodiscard]] Status scanInto(int i, std::string& out) const;
  [[nodiscard]] Status scanInto(int i, timefmt::Time& out) const;
  template <typename T>
  [[nodiscard]] Status scanInto(int i, std::optional<T>& out) const {
    if (i >= 0 && i < ColumnCount() && IsNull(i)) {
      out.reset();
      return {};
    }
    T v{};
    Status s = scanInto(i, v);
    if (s) out = std::move(v);
    return s;
  }

  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Value> values_;
};

}  // namespace corvane::db
