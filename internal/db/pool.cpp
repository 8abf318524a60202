#include "internal/db/pool.hpp"

#include <utility>

#include "internal/db/db.hpp"
#include "internal/sync/mutex.hpp"

namespace corvane::db::detail {

Pool::~Pool() { Close(); }

Result<SqliteHandle*> Pool::Acquire() {
  {
    sync::Lock lock(mu_);
    if (closed_) return Fail("sql: database is closed", ErrorKind::kClosed);
    if (!idle_.empty()) {
      SqliteHandle* conn = idle_.back();
      idle_.pop_back();
      return conn;
    }
    ++open_;
  }
  // Opening touches the file system: not under the lock.
  auto conn = SqliteHandle::Open(path_, create_.load());
  if (!conn) {
    sync::Lock lock(mu_);
    --open_;
  }
  return conn;
}

void Pool::Release(SqliteHandle* conn) {
  // A connection left inside a transaction would carry it to its next user.
  bool reusable = sqlite3_get_autocommit(conn->Get()) != 0;
  {
    sync::Lock lock(mu_);
    if (reusable && !closed_ && idle_.size() < static_cast<size_t>(kMaxIdleConnections)) {
      idle_.push_back(conn);
      return;
    }
    --open_;
  }
  delete conn;
}

void Pool::Close() {
  std::vector<SqliteHandle*> idle;
  {
    sync::Lock lock(mu_);
    closed_ = true;
    idle.swap(idle_);
    open_ -= static_cast<int>(idle.size());
  }
  for (SqliteHandle* conn : idle) delete conn;
}

int Pool::OpenCount() const {
  sync::Lock lock(mu_);
  return open_;
}

int Pool::IdleCount() const {
  sync::Lock lock(mu_);
  return static_cast<int>(idle_.size());
}

}  // namespace corvane::db::detail
