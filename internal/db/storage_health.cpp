/*
 * Tracks whether database writes work. Stored and Failed set writable under the mutex and stamp
 * since only on a real change. State copies that view under the lock, then reads the free space
 * without holding it.
 */
#include "internal/db/storage_health.hpp"

#include <sys/statvfs.h>

#include <filesystem>
#include <string_view>
#include <utility>

#include "internal/sync/mutex.hpp"

namespace corvane::db {

bool IsStorageFailure(const Error& err) {
  switch (err.kind()) {
    case ErrorKind::kFull:
    case ErrorKind::kStorage:
    case ErrorKind::kBusy:
    case ErrorKind::kFileLost:
      return true;
    default:
      return false;
  }
}

StorageHealth::StorageHealth(std::string path) : path_(std::move(path)) {
  state_.since = timefmt::Time::NowUTC();
}

void StorageHealth::Stored() {
  sync::Lock lk(mu_);
  if (state_.writable) return;
  state_.writable = true;
  state_.since = timefmt::Time::NowUTC();
}

void StorageHealth::Failed(const Error& err) {
  if (!IsStorageFailure(err)) return;
  sync::Lock lk(mu_);
  state_.last_error = err.text();
  // last_error is refreshed on every storage failure, while since keeps the moment of the first
  // one.
  if (!state_.writable) return;
  state_.writable = false;
  state_.since = timefmt::Time::NowUTC();
}

bool StorageHealth::Writable() const {
  sync::Lock lk(mu_);
  return state_.writable;
}

StorageState StorageHealth::State() const {
  StorageState out;
  {
    sync::Lock lk(mu_);
    out = state_;
  }
  // The folder holds the database with its -wal and -shm files. A URI file
  // name ("file:data/hub.db?mode=rwc") names its file before the query.
  std::string_view file = path_;
  // Example: "file:data/hub.db?mode=rwc" gives "data/hub.db"; with no '?', find returns npos and
  // substr runs to the end.
  if (file.starts_with("file:")) file = file.substr(5, file.find('?') - 5);
  std::filesystem::path folder = std::filesystem::path(file).parent_path();
  if (folder.empty()) folder = ".";
  struct statvfs vfs {};
  if (statvfs(folder.c_str(), &vfs) == 0) {
    // If statvfs fails, free_bytes stays nullopt.
    out.free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  }
  return out;
}

}  // namespace corvane::db
