#pragma once
// Internals of the database layer: the pool that opens SQLite connections on
// demand and keeps up to kMaxIdleConnections idle ones for reuse. Not part
// of the callers' interface.

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "internal/db/sqlite_handle.hpp"
#include "internal/errors/error.hpp"
#include "internal/sync/mutex.hpp"

namespace corvane::db::detail {

class Pool {
 public:
  explicit Pool(std::string path) : path_(std::move(path)) {}
  ~Pool();

  [[nodiscard]] Result<SqliteHandle*> Acquire();
  void Release(SqliteHandle* conn);
  void Close();
  // Closes the connections idle for `idle_for` or longer. Returns how many
  // it closed.
  int CloseIdle(std::chrono::steady_clock::duration idle_for);
  int OpenCount() const;
  int IdleCount() const;
  // From now on a new connection never creates the file: once the database
  // is set up, a missing file means it was deleted.
  void StopCreating() { create_ = false; }

 private:
  struct Idle {
    SqliteHandle* conn;  // owned
    std::chrono::steady_clock::time_point since;
  };

  const std::string path_;
  std::atomic<bool> create_{true};
  mutable sync::Mutex mu_;
  // The most recently given back last: it is leased first, so the ones at
  // the front are those idle longest.
  std::vector<Idle> idle_ CORVANE_GUARDED_BY(mu_);
  int open_ CORVANE_GUARDED_BY(mu_) = 0;
  bool closed_ CORVANE_GUARDED_BY(mu_) = false;
};

}  // namespace corvane::db::detail
