#pragma once
// Internals of the database layer: one open SQLite connection with its
// statement cache, and SQLite's failures as error values. Not part of the
// callers' interface.

#include <sqlite3.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/errors/error.hpp"

namespace corvane::db::detail {

// SQLite's failure rc on db as an error value: the general description of the
// code, the connection's message (left out when it says the same) and the
// extended code, plus " (SQLITE_BUSY)" for a busy result:
// "constraint failed: FOREIGN KEY constraint failed (787)",
// "database is locked (5) (SQLITE_BUSY)". db may be null.
Error SqliteError(sqlite3* db, int rc);

struct CachedStmt {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

// Prepared statements kept per connection, beyond which new texts are
// prepared for one use only. The hub runs a few dozen distinct texts.
inline constexpr size_t kMaxCachedStatements = 64;

// One open SQLite connection with its statement cache.
class SqliteHandle {
 public:
  // Opens path, creating the file only with `create`, and sets the
  // connection up (extended codes, busy timeout, foreign keys, checkpoint
  // policy). On failure nothing stays open.
  [[nodiscard]] static Result<SqliteHandle*> Open(const std::string& path, bool create);
  ~SqliteHandle();
  SqliteHandle(const SqliteHandle&) = delete;
  SqliteHandle& operator=(const SqliteHandle&) = delete;

  sqlite3* Get() const { return db_; }

  // A prepared statement for sql: the cached one when it is free, else a new
  // one, cached when policy and room allow. *cached is null for one that is
  // to be finalized after use. *stmt is null for a text without a statement.
  [[nodiscard]] Status Checkout(std::string_view sql, bool use_cache, CachedStmt** cached,
                                sqlite3_stmt** stmt);

 private:
  explicit SqliteHandle(sqlite3* db) : db_(db) {}

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  sqlite3* db_;
  std::unordered_map<std::string, CachedStmt, Hash, std::equal_to<>> cache_;
};

}  // namespace corvane::db::detail
