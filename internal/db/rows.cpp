/*
 * Turns a prepared statement into a row set. The constructor reads the column names and notes
 * which columns are declared as time types. Next steps the statement and overwrites the one reused
 * Row, converting date/time text on the way. The names are shared with that Row, so a copy of it
 * stays readable after the set is gone. Reaching the end, a step error and Close all release the
 * statement and then the lease.
 */
#include "internal/db/rows.hpp"

#include <sqlite3.h>
#include <strings.h>

#include <utility>

#include "internal/db/sqlite_handle.hpp"

namespace corvane::db {

namespace {

// Compares the whole declared type, ignoring case, so "datetime" matches and "TIMESTAMPTZ" does
// not; an expression column has no declared type and gives null.
bool isTimeDeclType(const char* decl) {
  return decl != nullptr && (strcasecmp(decl, "DATE") == 0 || strcasecmp(decl, "DATETIME") == 0 ||
                             strcasecmp(decl, "TIMESTAMP") == 0);
}

}  // namespace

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
  // The values are sized once here, and Next overwrites them in place for each row.
  row_.values_.resize(names_->size());
}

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

const Row* Rows::Next() {
  // Once done_ is set the set stays finished, and later calls return nullptr without stepping
  // again.
  if (done_ || stmt_.raw_ == nullptr) {
    Close();
    return nullptr;
  }
  sqlite3_stmt* raw = stmt_.raw_;
  int rc = sqlite3_step(raw);
  if (rc != SQLITE_ROW) {
    // SQLITE_DONE is a normal end; any other code is kept for Err before the statement is
    // released.
    if (rc != SQLITE_DONE) err_ = detail::SqliteError(sqlite3_db_handle(raw), rc);
    Close();
    return nullptr;
  }
  for (int i = 0; i < static_cast<int>(row_.values_.size()); ++i) {
    Value& v = row_.values_[static_cast<size_t>(i)];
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
        // Text in a date/time column that ParseDBText rejects falls through and is kept as text.
        if (time_columns_[static_cast<size_t>(i)]) {
          if (auto t = timefmt::ParseDBText(text)) {
            v = std::move(*t);
            break;
          }
        }
        v = std::string(text);
        break;
      }
      default: {  // blob
        const auto* p = static_cast<const char*>(sqlite3_column_blob(raw, i));
        v = std::string(p != nullptr ? p : "", static_cast<size_t>(sqlite3_column_bytes(raw, i)));
        break;
      }
    }
  }
  return &row_;
}

Status Rows::Err() const {
  if (err_) return std::unexpected(*err_);
  return {};
}

void Rows::Close() {
  done_ = true;
  stmt_.release();
  lease_.release();
}

}  // namespace corvane::db
