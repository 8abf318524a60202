#pragma once
// A lease of one pooled connection of the hub database: statements run on
// it one at a time (DB::Acquire hands it out; db.hpp).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/db/row.hpp"
#include "internal/db/stmt.hpp"
#include "internal/errors/error.hpp"

namespace corvane::db {

namespace detail {
class SqliteHandle;
class Pool;
}  // namespace detail

class Interrupter;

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
  Conn(std::shared_ptr<detail::Pool> pool, detail::SqliteHandle* conn)
      : pool_(std::move(pool)), conn_(conn) {}
  // A lease on the connection of a transaction open on this thread: it
  // gives nothing back when it ends (see DB::Transaction).
  static Conn Borrowed(detail::SqliteHandle* conn) {
    Conn c;
    c.conn_ = conn;
    c.borrowed_ = true;
    return c;
  }
  void release();
  template <typename... Args>
  [[nodiscard]] Result<Stmt> prepareWith(std::string_view sql, const Args&... args);

  std::shared_ptr<detail::Pool> pool_;
  detail::SqliteHandle* conn_ = nullptr;  // owned while leased; null once moved
  // The interrupter this lease is attached to (see interrupt.hpp); detached
  // before the connection goes back.
  std::shared_ptr<Interrupter> interrupter_;
  bool borrowed_ = false;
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

}  // namespace corvane::db

// A row set holds the lease it reads through; Conn's queries, which return
// row sets, are defined with it.
#include "internal/db/rows.hpp"
