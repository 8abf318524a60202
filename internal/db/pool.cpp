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
      SqliteHandle* conn = idle_.back().conn;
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
      idle_.push_back({conn, std::chrono::steady_clock::now()});
      return;
    }
    --open_;
  }
  delete conn;
}

void Pool::Close() {
  std::vector<Idle> idle;
  {
    sync::Lock lock(mu_);
    closed_ = true;
    idle.swap(idle_);
    open_ -= static_cast<int>(idle.size());
  }
  for (const Idle& i : idle) delete i.conn;
}

int Pool::CloseIdle(std::chrono::steady_clock::duration idle_for) {
  const auto before = std::chrono::steady_clock::now() - idle_for;
  std::vector<SqliteHandle*> old;
  {
    sync::Lock lock(mu_);
    // The longest idle are at the front.
    auto end = idle_.begin();
    while (end != idle_.end() && end->since <= before) old.push_back((end++)->conn);
    idle_.erase(idle_.begin(), end);
    open_ -= static_cast<int>(old.size());
  }
  // Closing touches the file system: not under the lock.
  for (SqliteHandle* conn : old) delete conn;
  return static_cast<int>(old.size());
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
