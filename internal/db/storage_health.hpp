#pragma once
// Whether the hub can store what its cameras report: a database that takes
// no more writes (a full disk, an I/O error, a lock held for longer than the
// busy timeout) is otherwise only seen in the log, while everything that
// only reads goes on answering.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/errors/error.hpp"
#include "internal/sync/mutex.hpp"
#include "internal/timefmt/time.hpp"

namespace corvane::db {

// One moment's view.
struct StorageState {
  bool writable = true;
  // The newest write failure's text; kept once writes work again.
  std::optional<std::string> last_error;
  timefmt::Time since;  // the last change of `writable` (start-up before any)
  // Bytes an unprivileged writer may still use on the database's volume;
  // nullopt when the volume cannot be asked.
  std::optional<uint64_t> free_bytes;
};

// Whether `err` says the database's storage failed, rather than the write
// itself (a constraint, an interruption): a full disk, an I/O error, a
// read-only, unopenable or damaged file, a file deleted under the hub, a
// lock not released within the busy timeout.
bool IsStorageFailure(const Error& err);

// Thread-safe. Writes report their outcome; readers take a State().
class StorageHealth {
 public:
  // `path`: the database file, whose volume State() measures.
  explicit StorageHealth(std::string path);

  // A report was stored.
  void Stored();
  // A write failed; changes the state only when IsStorageFailure(err).
  void Failed(const Error& err);

  bool Writable() const;
  // The state, with the volume's free bytes read now.
  StorageState State() const;

 private:
  const std::string path_;
  mutable sync::Mutex mu_;
  StorageState state_ CORVANE_GUARDED_BY(mu_);  // free_bytes unused
};

}  // namespace corvane::db
