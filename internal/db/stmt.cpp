/*
 * Owns one checked-out statement: a cached one goes back to its connection's cache on release, and
 * an uncached one is finalized. Each Bind keeps only the first failure, and Run or Query report it
 * before stepping, so a caller can bind everything and check once. A move leaves its source empty,
 * so each statement is released by one Stmt.
 */
#include "internal/db/stmt.hpp"

#include <sqlite3.h>

#include <utility>

#include "internal/db/rows.hpp"
#include "internal/db/sqlite_handle.hpp"

namespace corvane::db {

Stmt::Stmt(Stmt&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      cached_(std::exchange(other.cached_, nullptr)),
      raw_(std::exchange(other.raw_, nullptr)),
      bind_error_(std::exchange(other.bind_error_, std::nullopt)) {}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    // The statement held here is given back before the other's is taken over.
    release();
    conn_ = std::exchange(other.conn_, nullptr);
    cached_ = std::exchange(other.cached_, nullptr);
    raw_ = std::exchange(other.raw_, nullptr);
    bind_error_ = std::exchange(other.bind_error_, std::nullopt);
  }
  return *this;
}

Stmt::~Stmt() { release(); }

void Stmt::release() {
  if (raw_ != nullptr) {
    if (cached_ != nullptr) {
      // Ends any read transaction the statement holds open.
      sqlite3_reset(raw_);
      sqlite3_clear_bindings(raw_);
      // Clearing in_use lets the next Checkout of the same text reuse this statement.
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

int Stmt::ParameterCount() const {
  return raw_ != nullptr ? sqlite3_bind_parameter_count(raw_) : 0;
}

namespace {

void noteBind(sqlite3_stmt* raw, int rc, std::optional<Error>& err) {
  // Later failures are dropped, so the reported error names the earliest failing bind.
  if (rc != SQLITE_OK && !err) err = detail::SqliteError(sqlite3_db_handle(raw), rc);
}

}  // namespace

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

void Stmt::Bind(int i, const timefmt::Time& v) { Bind(i, std::string_view(v.DBText())); }

Result<int64_t> Stmt::Run() {
  if (bind_error_) return std::unexpected(*bind_error_);
  // A blank text or one with only comments prepares to no statement and counts as zero changes.
  if (raw_ == nullptr) return 0;
  sqlite3* db = sqlite3_db_handle(raw_);
  // sqlite3_changes keeps the count of the last INSERT/UPDATE/DELETE, so a
  // statement that changed nothing is told apart by the running total.
  int64_t before = sqlite3_total_changes64(db);
  int rc;
  while ((rc = sqlite3_step(raw_)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    Error err = detail::SqliteError(db, rc);
    sqlite3_reset(raw_);
    return std::unexpected(std::move(err));
  }
  // Example: an INSERT of 3 rows raises the total by 3 and returns 3; a SELECT run next leaves the
  // total unchanged and returns 0, although sqlite3_changes64 still reports 3.
  int64_t changes = sqlite3_total_changes64(db) != before ? sqlite3_changes64(db) : 0;
  // The reset comes after the counts are read, so the statement can run again without being
  // prepared anew.
  sqlite3_reset(raw_);
  return changes;
}

Result<Rows> Stmt::Query() && {
  if (bind_error_) return std::unexpected(*bind_error_);
  // The row set takes the statement over, and this Stmt is left empty.
  return Rows(std::move(*this));
}

}  // namespace corvane::db
