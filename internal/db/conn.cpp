/*
 * Moves, gives back and prepares on a leased pooled connection. release decides where the handle
 * goes, and each move assignment releases what the target holds first, so a handle is neither
 * given back twice nor dropped.
 */
#include "internal/db/conn.hpp"

#include <sqlite3.h>

#include <utility>

#include "internal/db/interrupt.hpp"
#include "internal/db/pool.hpp"
#include "internal/db/sqlite_handle.hpp"

namespace corvane::db {

Conn::Conn(Conn&& other) noexcept
    : pool_(std::move(other.pool_)),
      conn_(std::exchange(other.conn_, nullptr)),
      interrupter_(std::move(other.interrupter_)),
      borrowed_(other.borrowed_) {}

// Releasing first hands this lease's own connection back before it takes over other's; the self
// check keeps a self-move from giving back the connection it would then keep.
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
  return conn_ != nullptr && sqlite3_get_autocommit(conn_->Get()) == 0;
}

// A borrowed lease owns nothing and only forgets the handle. Otherwise the interrupter is detached
// before the pool gets the connection back, so a later Interrupt cannot reach another task's
// statement; with no pool the handle is deleted.
void Conn::release() {
  if (borrowed_) {
    conn_ = nullptr;
    return;
  }
  if (interrupter_) {
    if (conn_ != nullptr) interrupter_->detach(conn_->Get());
    interrupter_.reset();
  }
  if (conn_ != nullptr) {
    if (pool_) {
      pool_->Release(conn_);
    } else {
      delete conn_;
    }
  }
  conn_ = nullptr;
  pool_.reset();
}

Result<Stmt> Conn::Prepare(std::string_view sql, CachePolicy cache) {
  if (conn_ == nullptr) return Fail("sql: connection is already closed", ErrorKind::kClosed);
  detail::CachedStmt* cached = nullptr;
  sqlite3_stmt* raw = nullptr;
  if (Status s = conn_->Checkout(sql, cache == CachePolicy::kCache, &cached, &raw); !s) {
    return std::unexpected(s.error());
  }
  return Stmt(conn_, cached, raw);
}

}  // namespace corvane::db
