#pragma once
// Internals of the database layer: the pool that opens SQLite connections on
// demand and keeps up to kMaxIdleConnections idle ones for reuse. Not part
// of the callers' interface.

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/db/sqlite_handle.hpp"
#include "internal/errors/error.hpp"

namespace corvane::db::detail {

class Pool {
 public:
  explicit Pool(std::string path) : path_(std::move(path)) {}
  ~Pool();

  [[nodiscard]] Result<SqliteHandle*> Acquire();
  void Release(SqliteHandle* conn);
  void Close();
  int OpenCount() const;
  int IdleCount() const;
  // From now on a new connection never creates the file: once the database
  // is set up, a missing file means it was deleted.
  void StopCreating() { create_ = false; }

 private:
  const std::string path_;
  std::atomic<bool> create_{true};
  mutable std::mutex mu_;
  std::vector<SqliteHandle*> idle_;  // owned; guarded by mu_
  int open_ = 0;                     // guarded by mu_
  bool closed_ = false;              // guarded by mu_
};

}  // namespace corvane::db::detail
