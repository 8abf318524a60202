/*
 * Implements statements, leases, row sets and rows over SQLite. A Stmt either borrows a cached
 * statement, reset and marked free on release, or owns one that it finalizes; bind failures are
 * kept until Run or Query reports the first. Rows takes over a Stmt, steps it one row at a time
 * into a single reused Row, and gives back statement and lease once stepping ends. Row accessors
 * convert the stored value to the asked type and word their failures as scan errors naming column
 * index and name.
 */
#include "internal/db/lease.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <strings.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "internal/db/interrupt.hpp"
#include "internal/db/pool.hpp"

namespace corvane::db {

// --- Stmt ---

Stmt::Stmt(Stmt&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      cached_(std::exchange(other.cached_, nullptr)),
      raw_(std::exchange(other.raw_, nullptr)),
      bind_error_(std::exchange(other.bind_error_, std::nullopt)) {}

// Releasing first returns this statement's own prepared statement before it takes over other's; a
// self-move is skipped.
Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    release();
    conn_ = std::exchange(other.conn_, nullptr);
    cached_ = std::exchange(other.cached_, nullptr);
    raw_ = std::exchange(other.raw_, nullptr);
    bind_error_ = std::exchange(other.bind_error_, std::nullopt);
  }
  return *this;
}

Stmt::~Stmt() { release(); }

// A cached statement goes back with its bindings cleared and in_use false, so the connection can
// hand it out again; an uncached one is finalized. Every field is nulled, so a second call, or the
// destructor after Rows::Close, does nothing.
void Stmt::release() {
  if (raw_ != nullptr) {
    if (cached_ != nullptr) {
      // Ends any read transaction the statement holds open.
      sqlite3_reset(raw_);
      sqlite3_clear_bindings(raw_);
      cached_->in_use = false;
    } else {
      sqlite3_finalize(raw_);
    }
  }
  conn_ = nullptr;
  cached_ = nullptr;
  raw_ = nullptr;
  bind_error_.reset();
}

// 0 when there is no statement, so prepareWith then accepts only a call with no arguments.
int Stmt::ParameterCount() const {
  return raw_ != nullptr ? sqlite3_bind_parameter_count(raw_) : 0;
}

namespace {

// Only the first failing bind is kept; later failures leave it as it is, so Run or Query reports
// the earliest cause.
void noteBind(sqlite3_stmt* raw, int rc, std::optional<Error>& err) {
  if (rc != SQLITE_OK && !err) err = detail::sqliteError(sqlite3_db_handle(raw), rc);
}

}  // namespace

// Without a statement each Bind does nothing.
void Stmt::Bind(int i, int64_t v) {
  if (raw_ != nullptr) noteBind(raw_, sqlite3_bind_int64(raw_, i, v), bind_error_);
}

void Stmt::Bind(int i, double v) {
  if (raw_ != nullptr) noteBind(raw_, sqlite3_bind_double(raw_, i, v), bind_error_);
}

void Stmt::Bind(int i, std::string_view v) {
  // Copied: the caller's text may be gone before a row set is stepped.
  if (raw_ != nullptr) {
    noteBind(raw_, sqlite3_bind_text64(raw_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
             bind_error_);
  }
}

// A null pointer binds SQL NULL rather than being read as text.
void Stmt::Bind(int i, const char* v) {
  if (v == nullptr) {
    Bind(i, std::nullopt);
  } else {
    Bind(i, std::string_view(v));
  }
}

void Stmt::Bind(int i, std::nullopt_t) {
  if (raw_ != nullptr) noteBind(raw_, sqlite3_bind_null(raw_, i), bind_error_);
}

// Stored as its DBText form; Rows reads that back as a Time only in columns declared DATE,
// DATETIME or TIMESTAMP.
void Stmt::Bind(int i, const timefmt::Time& v) { Bind(i, std::string_view(v.DBText())); }

// A kept bind error is returned before anything runs; with no statement the result is 0 changes.
// Any rows the statement yields are stepped over and dropped.
Result<int64_t> Stmt::Run() {
  if (bind_error_) return std::unexpected(*bind_error_);
  if (raw_ == nullptr) return 0;
  sqlite3* db = sqlite3_db_handle(raw_);
  // sqlite3_changes keeps the count of the last INSERT/UPDATE/DELETE, so a
  // statement that changed nothing is told apart by the running total.
  int64_t before = sqlite3_total_changes64(db);
  int rc;
  while ((rc = sqlite3_step(raw_)) == SQLITE_ROW) {
  }
  // Resetting after the error leaves the statement ready to run again and no longer holding the
  // connection.
  if (rc != SQLITE_DONE) {
    Error err = detail::sqliteError(db, rc);
    sqlite3_reset(raw_);
    return std::unexpected(std::move(err));
  }
  // Example: an INSERT that added 1 row, then an UPDATE matching none: sqlite3_changes64 still
  // says 1, but the total is unchanged, so 0 is returned.
  int64_t changes = sqlite3_total_changes64(db) != before ? sqlite3_changes64(db) : 0;
  sqlite3_reset(raw_);
  return changes;
}

// Callable only on an rvalue; on a bind error nothing is moved, and this Stmt is released by its
// own destructor.
Result<Rows> Stmt::Query() && {
  if (bind_error_) return std::unexpected(*bind_error_);
  return Rows(std::move(*this));
}

// --- Conn ---

Conn::Conn(Conn&& other) noexcept
    : pool_(std::move(other.pool_)),
      conn_(std::exchange(other.conn_, nullptr)),
      interrupter_(std::move(other.interrupter_)),
      borrowed_(other.borrowed_) {}

// Same order as the Stmt move: this lease's own connection is given back before it takes over
// other's.
Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
    conn_ = std::exchange(other.conn_, nullptr);
    interrupter_ = std::move(other.interrupter_);
    borrowed_ = other.borrowed_;
  }
  return *this;
}

Conn::~Conn() { release(); }

bool Conn::InTransaction() const {
  return conn_ != nullptr && sqlite3_get_autocommit(conn_->handle()) == 0;
}

// A borrowed lease only forgets the handle. Otherwise the interrupter is detached before the pool
// takes the connection, and without a pool the handle is deleted.
void Conn::release() {
  if (borrowed_) {
    conn_ = nullptr;
    return;
  }
  if (interrupter_) {
    if (conn_ != nullptr) interrupter_->detach(conn_->handle());
    interrupter_.reset();
  }
  if (conn_ != nullptr) {
    if (pool_) {
      pool_->release(conn_);
    } else {
      delete conn_;
    }
  }
  conn_ = nullptr;
  pool_.reset();
}

// A moved-from or released lease fails with kClosed. checkout sets either a cached entry with its
// statement or only a statement this Stmt then owns.
Result<Stmt> Conn::Prepare(std::string_view sql, CachePolicy cache) {
  if (conn_ == nullptr) return Fail("sql: connection is already closed", ErrorKind::kClosed);
  detail::CachedStmt* cached = nullptr;
  sqlite3_stmt* raw = nullptr;
  if (Status s = conn_->checkout(sql, cache == CachePolicy::kCache, &cached, &raw); !s) {
    return std::unexpected(s.error());
  }
  return Stmt(conn_, cached, raw);
}

// --- Rows ---

namespace {

// The declared type must equal one of these three names, letter case aside; "DATETIME(3)" or an
// expression column, whose declared type is null, stays text.
bool isTimeDeclType(const char* decl) {
  return decl != nullptr && (strcasecmp(decl, "DATE") == 0 || strcasecmp(decl, "DATETIME") == 0 ||
                             strcasecmp(decl, "TIMESTAMP") == 0);
}

}  // namespace

// Column names and time flags are computed once; the names are shared with the Row through a
// shared pointer, and values are sized to the column count, zero when there is no statement.
Rows::Rows(Stmt&& stmt) : stmt_(std::move(stmt)) {
  auto names = std::make_shared<std::vector<std::string>>();
  if (sqlite3_stmt* raw = stmt_.raw_; raw != nullptr) {
    int n = sqlite3_column_count(raw);
    names->reserve(static_cast<size_t>(n));
    time_columns_.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(raw, i);
      names->emplace_back(name != nullptr ? name : "");
      time_columns_.push_back(isTimeDeclType(sqlite3_column_decltype(raw, i)));
    }
  }
  names_ = std::move(names);
  row_.names_ = names_;
  row_.values_.resize(names_->size());
}

// Close first gives back this row set's statement and lease before taking over other's.
Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    Close();
    lease_ = std::move(other.lease_);
    stmt_ = std::move(other.stmt_);
    names_ = std::move(other.names_);
    time_columns_ = std::move(other.time_columns_);
    row_ = std::move(other.row_);
    err_ = std::move(other.err_);
    done_ = other.done_;
  }
  return *this;
}

// Once done, or without a statement, it closes again (harmless) and returns null. Any step result
// other than a row ends the set, and only one other than SQLITE_DONE is kept for Err. The pointer
// is always the same Row, overwritten by the next call.
const Row* Rows::Next() {
  if (done_ || stmt_.raw_ == nullptr) {
    Close();
    return nullptr;
  }
  sqlite3_stmt* raw = stmt_.raw_;
  int rc = sqlite3_step(raw);
  if (rc != SQLITE_ROW) {
    if (rc != SQLITE_DONE) err_ = detail::sqliteError(sqlite3_db_handle(raw), rc);
    Close();
    return nullptr;
  }
  for (int i = 0; i < static_cast<int>(row_.values_.size()); ++i) {
    Value& v = row_.values_[static_cast<size_t>(i)];
    // Chosen by each value's storage class, not the declared type, so one column can yield
    // different types from row to row.
    switch (sqlite3_column_type(raw, i)) {
      case SQLITE_INTEGER:
        v = static_cast<int64_t>(sqlite3_column_int64(raw, i));
        break;
      case SQLITE_FLOAT:
        v = sqlite3_column_double(raw, i);
        break;
      case SQLITE_NULL:
        v = std::monostate{};
        break;
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
        std::string_view text(p != nullptr ? p : "",
                              static_cast<size_t>(sqlite3_column_bytes(raw, i)));
        // Text in a time column that ParseDBText rejects stays a string.
        if (time_columns_[static_cast<size_t>(i)]) {
          if (auto t = timefmt::ParseDBText(text)) {
            v = std::move(*t);
            break;
          }
        }
        v = std::string(text);
        break;
      }
      // Blob bytes are kept as a string; a zero-length blob, whose pointer may be null, becomes
      // empty.
      default: {  // blob
        const auto* p = static_cast<const char*>(sqlite3_column_blob(raw, i));
        v = std::string(p != nullptr ? p : "", static_cast<size_t>(sqlite3_column_bytes(raw, i)));
        break;
      }
    }
  }
  return &row_;
}

// Meaningful once Next has returned null: empty after a clean end.
Status Rows::Err() const {
  if (err_) return std::unexpected(*err_);
  return {};
}

// done_ stops further stepping; the statement is released before the lease whose connection it
// runs on.
void Rows::Close() {
  done_ = true;
  stmt_.release();
  lease_.release();
}

// --- Row ---

namespace {

// Go's names for the stored types, as its scan errors print them.
const char* typeName(const Value& v) {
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

// fmt's "{}" gives the shortest text that reads back as the same double, e.g. 0.1 as "0.1".
std::string formatDouble(double d) { return fmt::format("{}", d); }

// NULL gives "".
std::string valueText(const Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return formatDouble(*d);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* t = std::get_if<timefmt::Time>(&v)) return t->RFC3339();
  return "";
}

}  // namespace

std::string_view Row::ColumnName(int i) const {
  if (!names_ || i < 0 || i >= static_cast<int>(names_->size())) return {};
  return (*names_)[static_cast<size_t>(i)];
}

// An index out of range is not NULL, so the Opt accessors pass it on and the plain accessor
// reports the range error.
bool Row::IsNull(int i) const {
  return i >= 0 && i < ColumnCount() && std::holds_alternative<std::monostate>(At(i));
}

Error Row::scanError(int i, std::string_view what) const {
  return Error(
      fmt::format("sql: Scan error on column index {}, name \"{}\": {}", i, ColumnName(i), what));
}

Status Row::scanCountError(size_t given) const {
  return Fail(
      fmt::format("sql: expected {} destination arguments in Scan, not {}", values_.size(), given));
}

// Integers come back as stored; doubles only when whole and in range (3.0 gives 3, 3.5 fails);
// strings only when the whole text is a decimal integer ("42" passes, " 42" and "42x" fail). Times
// always fail.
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
    // The bounds are -2^63, included, and 2^63, excluded, both exact as doubles, so any value
    // passing converts without overflow.
    if (std::trunc(*d) == *d && *d >= -9.223372036854775808e18 && *d < 9.223372036854775808e18) {
      return static_cast<int64_t>(*d);
    }
  }
  if (const auto* s = std::get_if<std::string>(&v)) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), n);
    if (ec == std::errc() && end == s->data() + s->size()) return n;
  }
  return std::unexpected(scanError(
      i, fmt::format("converting driver.Value type {} (\"{}\") to a int64: invalid syntax",
                     typeName(v), valueText(v))));
}

// NULL gives an empty optional; every other case is Int64's.
Result<std::optional<int64_t>> Row::OptInt64(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Int64(i);
}

// Integers widen to double and can lose precision beyond 2^53; strings must parse whole; times and
// NULL fail.
Result<double> Row::Double(int i) const {
  if (i < 0 || i >= ColumnCount()) {
    return std::unexpected(
        Error(fmt::format("sql: column index {} out of range [0, {})", i, ColumnCount())));
  }
  const Value& v = At(i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* n = std::get_if<int64_t>(&v)) return static_cast<double>(*n);
  if (std::holds_alternative<std::monostate>(v)) {
    return std::unexpected(scanError(i, "converting NULL to float64 is unsupported"));
  }
  if (const auto* s = std::get_if<std::string>(&v)) {
    double d = 0;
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

// Any non-NULL value passes through valueText: 42 gives "42", a time its RFC 3339 text.
Result<std::string> Row::Text(int i) const {
  if (i < 0 || i >= ColumnCount()) {
    return std::unexpected(
        Error(fmt::format("sql: column index {} out of range [0, {})", i, ColumnCount())));
  }
  if (IsNull(i)) return std::unexpected(scanError(i, "converting NULL to string is unsupported"));
  return valueText(At(i));
}

Result<std::optional<std::string>> Row::OptText(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Text(i);
}

// Only a value Rows already parsed as a time passes; NULL fails here too, which OptTime avoids.
Result<timefmt::Time> Row::Time(int i) const {
  if (i < 0 || i >= ColumnCount()) {
    return std::unexpected(
        Error(fmt::format("sql: column index {} out of range [0, {})", i, ColumnCount())));
  }
  const Value& v = At(i);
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

// Example: 3000000000 is above the int maximum 2147483647, so it fails instead of wrapping.
Status Row::scanInto(int i, int& out) const {
  auto v = Int64(i);
  if (!v) return std::unexpected(v.error());
  if (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) {
    return std::unexpected(scanError(
        i, fmt::format("converting driver.Value type int64 (\"{}\") to a int: value out of range",
                       *v)));
  }
  out = static_cast<int>(*v);
  return {};
}

// Only 0 and 1 convert; 2 or -1 is an error rather than true.
Status Row::scanInto(int i, bool& out) const {
  auto v = Int64(i);
  if (!v) return std::unexpected(v.error());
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
