#pragma once
// Internals of the pool: one SQLite connection with its statement cache, and
// the pool that hands connections out. Not part of the callers' interface.

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/errors/error.hpp"

namespace corvane::db::detail {

// SQLite's failure rc on db as an error value: the general description of the
// code, the connection's message (left out when it says the same) and the
// extended code, plus " (SQLITE_BUSY)" for a busy result:
// "constraint failed: FOREIGN KEY constraint failed (787)",
// "database is locked (5) (SQLITE_BUSY)". db may be null.
Error sqliteError(sqlite3* db, int rc);

struct CachedStmt {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

// Prepared statements kept per connection, beyond which new texts are
// prepared for one use only. The hub runs a few dozen distinct texts.
inline constexpr size_t kMaxCachedStatements = 64;

class Connection {
 public:
  // Opens path, creating the file only with `create`, and sets the
  // connection up (extended codes, busy timeout, foreign keys, checkpoint
  // policy). On failure nothing stays open.
  [[nodiscard]] static Result<Connection*> Open(const std::string& path, bool create);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }

  // A prepared statement for sql: the cached one when it is free, else a new
  // one, cached when policy and room allow. *cached is null for one that is
  // to be finalized after use. *stmt is null for a text without a statement.
  [[nodiscard]] Status checkout(std::string_view sql, bool use_cache, CachedStmt** cached,
                                sqlite3_stmt** stmt);

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  sqlite3* db_;
  std::unordered_map<std::string, CachedStmt, Hash, std::equal_to<>> cache_;
};

class Pool {
 public:
  explicit Pool(std::string path) : path_(std::move(path)) {}
  ~Pool();

  [[nodiscard]] Result<Connection*> acquire();
  void release(Connection* conn);
  void close();
  int open() const;
  int idle() const;
  // From now on a new connection never creates the file: once the database
  // is set up, a missing file means it was deleted.
  void stopCreating() { create_ = false; }

 private:
  const std::string path_;
  std::atomic<bool> create_{true};
  mutable std::mutex mu_;
  // State below is protected by mu_.
  std::vector<Connection*> idle_;  // owned
  int open_ = 0;
  bool closed_ = false;
};

}  // namespace corvane::db::detail
