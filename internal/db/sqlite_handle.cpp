#include "internal/db/sqlite_handle.hpp"

#include <fmt/format.h>

#include <utility>

#include "internal/db/db.hpp"

namespace corvane::db::detail {

Error SqliteError(sqlite3* db, int rc) {
  int code = rc;
  // Calls return the primary code unless extended codes are on; the
  // connection knows the extended one.
  if (db != nullptr) {
    int ext = sqlite3_extended_errcode(db);
    if ((ext & 0xff) == (rc & 0xff)) code = ext;
  }
  std::string general = sqlite3_errstr(code & 0xff);
  std::string specific = db != nullptr ? sqlite3_errmsg(db) : general;
  std::string text = specific == general ? general : general + ": " + specific;
  text += fmt::format(" ({})", code);
  ErrorKind kind = ErrorKind::kOther;
  if ((code & 0xff) == SQLITE_BUSY) {
    text += " (SQLITE_BUSY)";
    kind = ErrorKind::kBusy;
  } else if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY) {
    kind = ErrorKind::kUniqueViolation;
  } else if (code == SQLITE_CONSTRAINT_FOREIGNKEY) {
    kind = ErrorKind::kForeignKeyViolation;
  } else if ((code & 0xff) == SQLITE_FULL) {
    kind = ErrorKind::kFull;
  } else {
    switch (code & 0xff) {
      case SQLITE_IOERR:
      case SQLITE_READONLY:
      case SQLITE_CANTOPEN:
      case SQLITE_CORRUPT:
      case SQLITE_NOTADB:
        kind = ErrorKind::kStorage;
        break;
      default:
        break;
    }
  }
  return Error(std::move(text), kind);
}

Result<SqliteHandle*> SqliteHandle::Open(const std::string& path, bool create) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                               SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    Error err = SqliteError(db, rc);
    sqlite3_close_v2(db);  // a handle comes back even on failure
    return std::unexpected(std::move(err));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
  // SQLite keeps these per connection, so each one gets them before first
  // use. The write-ahead log is checkpointed every 64 pages (256 KiB of 4 KiB
  // pages, not SQLite's 4 MiB) and cut back to 1 MiB after a checkpoint
  // that a long reader let grow, so it stays small on a small volume.
  rc = sqlite3_exec(db,
                    "PRAGMA foreign_keys=ON; PRAGMA wal_autocheckpoint=64; "
                    "PRAGMA journal_size_limit=1048576",
                    nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    Error err = SqliteError(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(err));
  }
  return new SqliteHandle(db);
}

SqliteHandle::~SqliteHandle() {
  for (auto& [sql, entry] : cache_) sqlite3_finalize(entry.stmt);
  sqlite3_close_v2(db_);
}

Status SqliteHandle::Checkout(std::string_view sql, bool use_cache, CachedStmt** cached,
                              sqlite3_stmt** stmt) {
  *cached = nullptr;
  *stmt = nullptr;
  auto it = use_cache ? cache_.find(sql) : cache_.end();
  if (it != cache_.end() && !it->second.in_use) {
    it->second.in_use = true;
    *cached = &it->second;
    *stmt = it->second.stmt;
    return {};
  }
  // Keep the statement when it is the first of its text and there is room;
  // a second copy (the first is still stepping) is used once.
  bool keep = use_cache && it == cache_.end() && cache_.size() < kMaxCachedStatements;
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              keep ? SQLITE_PREPARE_PERSISTENT : 0, &raw, &tail);
  if (rc != SQLITE_OK) return std::unexpected(SqliteError(db_, rc));
  const char* end = sql.data() + sql.size();
  if (raw != nullptr && tail != nullptr && tail < end) {
    // One statement per call: a second one would silently not run.
    sqlite3_stmt* next = nullptr;
    rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &next, nullptr);
    sqlite3_finalize(next);
    if (rc != SQLITE_OK || next != nullptr) {
      sqlite3_finalize(raw);
      return Fail("sql: more than one statement in one call");
    }
  }
  if (keep && raw != nullptr) {
    auto [pos, inserted] = cache_.emplace(std::string(sql), CachedStmt{raw, true});
    *cached = &pos->second;
  }
  *stmt = raw;
  return {};
}

}  // namespace corvane::db::detail
