#pragma once
// Statements, result rows and connection leases of the hub database.
//
// Every call that can fail returns a Result/Status whose text is SQLite's own
// error in the form
//   "<general description>: <message> (<extended code>)"
// e.g. "constraint failed: UNIQUE constraint failed: cameras.mac_address (2067)",
// with the message given once when it equals the description
// ("file is not a database (26)") and " (SQLITE_BUSY)" appended for a busy
// result ("database is locked (5) (SQLITE_BUSY)").
//
// Time values: a timefmt::Time parameter is stored as its DBText()
// ("2026-06-06 12:23:45.5 +0000 UTC"). A text read from a column declared
// DATE, DATETIME or TIMESTAMP (any letter case, also through a subquery) is
// converted with timefmt::ParseDBText; a text that fits no layout stays text,
// and reading it with Row::Time fails. Expressions such as COALESCE(...) carry
// no declared type and come back as stored.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "internal/errors/error.hpp"
#include "internal/timefmt/time.hpp"

struct sqlite3_stmt;

namespace corvane::db {

namespace detail {
class Connection;
class Pool;
struct CachedStmt;
}  // namespace detail

class Conn;
class Rows;
class Interrupter;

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

enum class CachePolicy {
  kCache,    // keep the prepared statement on its connection for reuse
  kNoCache,  // finalize it when done (statements that run once)
};

// A prepared statement checked out of its connection's cache. Parameters are
// numbered from 1. Bind failures are kept and reported by Run or Query.
// Returned to the cache (reset, bindings cleared) when destroyed; must not
// outlive the Conn it came from.
class Stmt {
 public:
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  int ParameterCount() const;

  void Bind(int i, int64_t v);
  void Bind(int i, double v);
  void Bind(int i, std::string_view v);
  void Bind(int i, const char* v);  // nullptr binds NULL
  void Bind(int i, std::nullopt_t);
  void Bind(int i, std::nullptr_t) { Bind(i, std::nullopt); }
  void Bind(int i, const timefmt::Time& v);  // its DBText()
  template <std::integral T>
  void Bind(int i, T v) {
    Bind(i, static_cast<int64_t>(v));
  }
  template <std::floating_point T>
  void Bind(int i, T v) {
    Bind(i, static_cast<double>(v));
  }
  template <typename T>
  void Bind(int i, const std::optional<T>& v) {
    if (v) {
      Bind(i, *v);
    } else {
      Bind(i, std::nullopt);
    }
  }

  // Steps the statement to its end (rows it returns are skipped) and returns
  // the number of rows it inserted, changed or deleted (0 for other
  // statements).
  [[nodiscard]] Result<int64_t> Run();
  // Hands the statement to a row set that steps it.
  [[nodiscard]] Result<Rows> Query() &&;

 private:
  friend class Conn;
  friend class Rows;
  Stmt(detail::Connection* conn, detail::CachedStmt* cached, sqlite3_stmt* raw)
      : conn_(conn), cached_(cached), raw_(raw) {}
  void release();

  detail::Connection* conn_ = nullptr;
  detail::CachedStmt* cached_ = nullptr;  // null: not cached, finalized on release
  sqlite3_stmt* raw_ = nullptr;           // null for a text without a statement
  std::optional<Error> bind_error_;
};

// One pooled connection, leased to one task at a time. Destroying the lease
// gives the connection back to the pool; it is closed instead when two idle
// ones are already kept, when the database was closed, or when it is still
// inside a transaction. Not safe for concurrent use;
// statements and row sets taken from it must be gone before it is.
class Conn {
 public:
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&& other) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // Whether a transaction is open on the connection. SQLite rolls the
  // whole of one back on some errors (a full disk, an I/O error).
  bool InTransaction() const;

  // Prepares one statement (a text with a second statement is refused).
  [[nodiscard]] Result<Stmt> Prepare(std::string_view sql, CachePolicy cache = CachePolicy::kCache);

  // Runs one statement with positional "?" parameters and returns the number
  // of rows it changed: conn.Exec("DELETE FROM cameras WHERE camera_id = ?", id).
  template <typename... Args>
  [[nodiscard]] Result<int64_t> Exec(std::string_view sql, const Args&... args);
  // Runs a query. The rows borrow this connection.
  template <typename... Args>
  [[nodiscard]] Result<Rows> Query(std::string_view sql, const Args&... args);
  // Runs a query and returns its first row; no row is an error of kind
  // ErrorKind::kNoRows, "sql: no rows in result set".
  template <typename... Args>
  [[nodiscard]] Result<Row> QueryRow(std::string_view sql, const Args&... args);

 private:
  friend class DB;
  friend class Rows;
  Conn() = default;
  Conn(std::shared_ptr<detail::Pool> pool, detail::Connection* conn)
      : pool_(std::move(pool)), conn_(conn) {}
  // A lease on the connection of a transaction open on this thread: it
  // gives nothing back when it ends (see DB::Transaction).
  static Conn Borrowed(detail::Connection* conn) {
    Conn c;
    c.conn_ = conn;
    c.borrowed_ = true;
    return c;
  }
  void release();
  template <typename... Args>
  [[nodiscard]] Result<Stmt> prepareWith(std::string_view sql, const Args&... args);

  std::shared_ptr<detail::Pool> pool_;
  detail::Connection* conn_ = nullptr;  // owned while leased; null once moved
  // The interrupter this lease is attached to (see interrupt.hpp); detached
  // before the connection goes back.
  std::shared_ptr<Interrupter> interrupter_;
  bool borrowed_ = false;
};

// The rows of a query, read one at a time:
//
//   auto rows = db.Query("SELECT camera_id, friendly_name FROM cameras");
//   if (!rows) return rows.error();
//   while (const Row* row = rows->Next()) { ... }
//   if (Status s = rows->Err(); !s) return s;
//
// A row set from DB::Query holds its connection until it reaches the end, is
// closed or is destroyed.
class Rows {
 public:
  Rows(Rows&& other) noexcept = default;
  Rows& operator=(Rows&& other) noexcept;
  ~Rows() { Close(); }

  // The next row, valid until the next call; nullptr at the end or after an
  // error (see Err). The statement and connection are released at the end.
  const Row* Next();
  // The error that ended the iteration, if any.
  [[nodiscard]] Status Err() const;
  // Releases the statement and connection early. Safe to call again.
  void Close();
  const std::vector<std::string>& Columns() const { return *names_; }

 private:
  friend class Stmt;
  friend class DB;
  explicit Rows(Stmt&& stmt);

  Conn lease_;  // destroyed after stmt_: the statement goes back first
  Stmt stmt_;
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<bool> time_columns_;
  Row row_;
  std::optional<Error> err_;
  bool done_ = false;
};

// --- templates ---

template <typename... Args>
Result<Stmt> Conn::prepareWith(std::string_view sql, const Args&... args) {
  auto stmt = Prepare(sql);
  if (!stmt) return stmt;
  if (stmt->ParameterCount() != static_cast<int>(sizeof...(Args))) {
    return Fail("sql: expected " + std::to_string(stmt->ParameterCount()) + " arguments, got " +
                std::to_string(sizeof...(Args)));
  }
  int i = 0;
  (stmt->Bind(++i, args), ...);
  return stmt;
}

template <typename... Args>
Result<int64_t> Conn::Exec(std::string_view sql, const Args&... args) {
  auto stmt = prepareWith(sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->Run();
}

template <typename... Args>
Result<Rows> Conn::Query(std::string_view sql, const Args&... args) {
  auto stmt = prepareWith(sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  return std::move(*stmt).Query();
}

template <typename... Args>
Result<Row> Conn::QueryRow(std::string_view sql, const Args&... args) {
  auto rows = Query(sql, args...);
  if (!rows) return std::unexpected(rows.error());
  const Row* row = rows->Next();
  if (row == nullptr) {
    if (Status s = rows->Err(); !s) return std::unexpected(s.error());
    return Fail("sql: no rows in result set", ErrorKind::kNoRows);
  }
  return *row;
}

}  // namespace corvane::db
