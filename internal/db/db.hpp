#pragma once
// The hub database: one SQLite file behind a pool of connections.
//
// Connections are opened on demand, with no upper bound; at most two idle ones
// are kept for reuse, with no lifetime limit. Each is opened read-write,
// creating the file, with URI file names ("file:..."), in serialized mode,
// with extended result codes, foreign keys on and a busy timeout of 5 s, so a
// write that meets another writer waits instead of failing at once.
//
// Every statement commits on its own; DB::Transaction is the one way to make
// several statements take effect together.
//
// Every call that can fail returns a Result/Status whose text is SQLite's own
// error in the form
//   "<general description>: <message> (<extended code>)"
// e.g. "constraint failed: UNIQUE constraint failed: cameras.mac_address (2067)",
// with the message given once when it equals the description
// ("file is not a database (26)") and " (SQLITE_BUSY)" appended for a busy
// result ("database is locked (5) (SQLITE_BUSY)").
//
// Thread safety: a DB is shared by all tasks and safe for concurrent use. The
// Conn, Stmt and Rows it hands out belong to one task at a time.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/db/conn.hpp"
#include "internal/db/interrupt.hpp"
#include "internal/db/storage_health.hpp"
#include "internal/errors/error.hpp"

namespace corvane::db {

// How long a connection waits for another connection's lock.
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};
// Idle connections kept for reuse.
inline constexpr int kMaxIdleConnections = 2;
// How long CloseIdleConnections lets a connection stay idle.
inline constexpr std::chrono::seconds kIdleConnectionLifetime{30};

class DB {
 public:
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
  // Closes the pool. Row sets and leases still alive keep working and close
  // their connections when they end.
  ~DB();

  // Leases a connection, opening one when none is idle. Fails after Close,
  // with kind ErrorKind::kClosed ("sql: database is closed"), or when a new
  // connection cannot be opened or set up. Inside an InterruptScope the lease
  // can be interrupted (interrupt.hpp); once interrupted, it fails with
  // "interrupted (9)".
  [[nodiscard]] Result<Conn> Acquire();

  // As Conn::Exec / Query / QueryRow, on a connection leased for the call
  // (for Query: until the rows are finished or destroyed).
  template <typename... Args>
  [[nodiscard]] Result<int64_t> Exec(std::string_view sql, const Args&... args);
  template <typename... Args>
  [[nodiscard]] Result<Rows> Query(std::string_view sql, const Args&... args);
  template <typename... Args>
  [[nodiscard]] Result<Row> QueryRow(std::string_view sql, const Args&... args);

  // Runs fn inside BEGIN IMMEDIATE ... COMMIT on one connection, so its
  // statements take effect together. The write lock is taken at BEGIN (waiting
  // up to the busy timeout), so no statement inside meets a busy error. When
  // fn fails, or COMMIT does, the transaction is rolled back and that error is
  // returned unchanged. Statements and rows taken from the Conn must not
  // outlive fn.
  //
  // While fn runs, every statement this thread runs through this DB (its
  // Exec, Query, Acquire, and so every store call) runs on the
  // transaction's connection and takes part in it. A Transaction inside fn
  // is a savepoint: its failure undoes its own statements only, and the
  // enclosing transaction goes on.
  [[nodiscard]] Status Transaction(const std::function<Status(Conn&)>& fn);

  // Closes the idle connections; connections in use close when they are
  // given back, so statements running now finish. Later calls fail. Safe to
  // call again.
  Status Close();

  // Closes every connection that has been idle for kIdleConnectionLifetime
  // (or `idle_for`), giving back the memory and files a burst of readers left
  // behind. None is kept open however long: in WAL mode every open
  // connection holds a lock on the database file, and SQLite keeps the file
  // of a connection closed while any lock is held open for reuse, so only a
  // quiet hub that closes them all gets back to its idle descriptors.
  // Returns how many it closed.
  int CloseIdleConnections(std::chrono::steady_clock::duration idle_for = kIdleConnectionLifetime);

  const std::string& Path() const { return path_; }

  // Once Open has set the database up, every lease first checks that its
  // file is still the one at Path(): a file deleted or replaced under the
  // hub (SQLite would go on writing into the unlinked one, and a new
  // connection would create an empty file) fails the lease with kind
  // ErrorKind::kFileLost, "database file <path> was deleted or replaced", and
  // calls `fn` once, on the thread that found it. New connections never
  // create the file after Open. Set before the DB is shared.
  void OnFileLost(std::function<void(const Error&)> fn) { on_lost_ = std::move(fn); }

  // Whether reports can be stored: the store's sample writes report their
  // outcome here (storage_health.hpp).
  StorageHealth& Storage() { return storage_; }
  const StorageHealth& Storage() const { return storage_; }

  struct PoolStats {
    int open = 0;  // connections open, leased or idle
    int idle = 0;
  };
  PoolStats Stats() const;

 private:
  friend Result<std::unique_ptr<DB>> Open(const std::string& path);
  explicit DB(std::string path);

  // A nested Transaction on the connection of the enclosing one.
  [[nodiscard]] Status savepoint(detail::SqliteHandle* open,
                                 const std::function<Status(Conn&)>& fn);
  // The lease's file is gone from Path() (only checked after Open).
  [[nodiscard]] Status checkFile(sqlite3* handle);

  const std::string path_;
  std::shared_ptr<detail::Pool> pool_;
  std::atomic<bool> opened_{false};  // Open has finished setting up
  std::atomic<bool> lost_{false};
  std::function<void(const Error&)> on_lost_;
  StorageHealth storage_;
};

// Opens the database at path (created with its folder, mode 0755, when
// missing), switches it to write-ahead logging and applies the migrations it
// lacks, each in a transaction of its own together with its schema_version
// row. Logs "Running migration N for PATH...", "Migration N complete" and, when
// any ran, "Migrations complete". A failing migration is reported as
// "migration N: <cause>", a failure to record it as "record migration N:
// <cause>"; other failures carry the cause's text unchanged. On failure
// everything opened is closed again.
[[nodiscard]] Result<std::unique_ptr<DB>> Open(const std::string& path);

// --- templates ---

template <typename... Args>
Result<int64_t> DB::Exec(std::string_view sql, const Args&... args) {
  auto conn = Acquire();
  if (!conn) return std::unexpected(conn.error());
  return conn->Exec(sql, args...);
}

template <typename... Args>
Result<Rows> DB::Query(std::string_view sql, const Args&... args) {
  auto conn = Acquire();
  if (!conn) return std::unexpected(conn.error());
  auto rows = conn->Query(sql, args...);
  if (rows) rows->lease_ = std::move(*conn);
  return rows;
}

template <typename... Args>
Result<Row> DB::QueryRow(std::string_view sql, const Args&... args) {
  auto conn = Acquire();
  if (!conn) return std::unexpected(conn.error());
  return conn->QueryRow(sql, args...);
}

}  // namespace corvane::db
