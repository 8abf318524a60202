#pragma once
// Prepared statements of the hub database. A timefmt::Time parameter is
// stored as its DBText() ("2026-06-06 12:23:45.5 +0000 UTC").

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/errors/error.hpp"
#include "internal/timefmt/time.hpp"

struct sqlite3_stmt;

namespace corvane::db {

namespace detail {
class SqliteHandle;
struct CachedStmt;
}  // namespace detail

class Conn;
class Rows;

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
  Stmt(detail::SqliteHandle* conn, detail::CachedStmt* cached, sqlite3_stmt* raw)
      : conn_(conn), cached_(cached), raw_(raw) {}
  void release();

  detail::SqliteHandle* conn_ = nullptr;
  detail::CachedStmt* cached_ = nullptr;  // null: not cached, finalized on release
  sqlite3_stmt* raw_ = nullptr;           // null for a text without a statement
  std::optional<Error> bind_error_;
};

}  // namespace corvane::db
