#include "internal/db/db.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "internal/db/interrupt.hpp"
#include "internal/db/migrate.hpp"
#include "internal/db/pool.hpp"
#include "internal/logging/log.hpp"

namespace corvane::db {
namespace {

// The transactions open on this thread, innermost last: statements of the
// thread run inside them (DB::Transaction).
struct OpenTransaction {
  const DB* db;
  detail::SqliteHandle* conn;
};
thread_local std::vector<OpenTransaction> open_transactions;

detail::SqliteHandle* openTransaction(const DB* db) {
  for (auto it = open_transactions.rbegin(); it != open_transactions.rend(); ++it) {
    if (it->db == db) return it->conn;
  }
  return nullptr;
}

// Registers a transaction's connection for the thread while it lives.
class TransactionScope {
 public:
  TransactionScope(const DB* db, detail::SqliteHandle* conn) {
    open_transactions.push_back({db, conn});
  }
  ~TransactionScope() { open_transactions.pop_back(); }
  TransactionScope(const TransactionScope&) = delete;
  TransactionScope& operator=(const TransactionScope&) = delete;
};

// "mkdir <path>: <reason>", the reason as strerror words in lower case.
Error mkdirError(const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error("mkdir " + path + ": " + reason);
}

// Creates dir and every missing parent with mode 0755; an existing directory
// is fine, an existing non-directory is an error.
Status makeDirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(mkdirError(dir, ENOTDIR));
  }
  // Parent first; trailing slashes do not make a parent.
  size_t end = dir.size();
  while (end > 0 && dir[end - 1] == '/') --end;
  size_t slash = dir.rfind('/', end == 0 ? 0 : end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (Status s = makeDirs(dir.substr(0, slash)); !s) return s;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(mkdirError(dir, err));
  }
  return {};
}

// The folder that is to hold the file: the path up to its last "/"; "" when
// there is none (the working directory, which needs nothing).
std::string parentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

DB::DB(std::string path)
    : path_(std::move(path)), pool_(std::make_shared<detail::Pool>(path_)), storage_(path_) {}

DB::~DB() { Close(); }

Result<Conn> DB::Acquire() {
  // Inside a transaction of this thread: its connection, so that the
  // statement takes part in it.
  if (detail::SqliteHandle* open = openTransaction(this)) return Conn::Borrowed(open);
  const auto& interrupter = InterruptScope::Current();
  if (interrupter && interrupter->Interrupted()) {
    return std::unexpected(detail::SqliteError(nullptr, SQLITE_INTERRUPT));
  }
  auto conn = pool_->Acquire();
  if (!conn) {
    // After set-up a missing file is not created again: it was deleted.
    if (Status s = checkFile(nullptr); !s) return std::unexpected(s.error());
    return std::unexpected(conn.error());
  }
  Conn lease(pool_, *conn);
  if (Status s = checkFile((*conn)->Get()); !s) return std::unexpected(s.error());
  if (interrupter) {
    if (!interrupter->attach((*conn)->Get())) {
      return std::unexpected(detail::SqliteError(nullptr, SQLITE_INTERRUPT));
    }
    lease.interrupter_ = interrupter;
  }
  return lease;
}

Status DB::checkFile(sqlite3* handle) {
  if (!opened_) return {};
  bool gone = false;
  if (handle != nullptr) {
    // SQLite compares the file it has open with what the path names now.
    int moved = 0;
    if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK) {
      gone = moved != 0;
    }
  } else if (!path_.starts_with("file:")) {
    struct stat st {};
    gone = ::stat(path_.c_str(), &st) != 0 && errno == ENOENT;
  }
  if (!gone) return {};
  Error err("database file " + path_ + " was deleted or replaced", ErrorKind::kFileLost);
  if (!lost_.exchange(true) && on_lost_) on_lost_(err);
  return std::unexpected(std::move(err));
}

Status DB::Transaction(const std::function<Status(Conn&)>& fn) {
  if (detail::SqliteHandle* open = openTransaction(this)) return savepoint(open, fn);
  auto conn = Acquire();
  if (!conn) return std::unexpected(conn.error());
  if (auto begun = conn->Exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  Status result;
  try {
    TransactionScope scope(this, conn->conn_);
    result = fn(*conn);
  } catch (...) {
    (void)conn->Exec("ROLLBACK");
    throw;
  }
  if (result) {
    auto committed = conn->Exec("COMMIT");
    if (committed) return {};
    result = std::unexpected(committed.error());
  }
  // A failed COMMIT may have ended the transaction already; the error of this
  // ROLLBACK tells nothing new.
  (void)conn->Exec("ROLLBACK");
  return result;
}

Status DB::savepoint(detail::SqliteHandle* open, const std::function<Status(Conn&)>& fn) {
  Conn conn = Conn::Borrowed(open);
  if (auto begun = conn.Exec("SAVEPOINT nested"); !begun) return std::unexpected(begun.error());
  Status result;
  try {
    result = fn(conn);
  } catch (...) {
    (void)conn.Exec("ROLLBACK TO nested");
    (void)conn.Exec("RELEASE nested");
    throw;
  }
  if (result) {
    auto released = conn.Exec("RELEASE nested");
    if (released) return {};
    result = std::unexpected(released.error());
  }
  // Undoes what fn did; the enclosing transaction goes on.
  (void)conn.Exec("ROLLBACK TO nested");
  (void)conn.Exec("RELEASE nested");
  return result;
}

Status DB::Close() {
  pool_->Close();
  return {};
}

int DB::CloseIdleConnections(std::chrono::steady_clock::duration idle_for) {
  return pool_->CloseIdle(idle_for);
}

DB::PoolStats DB::Stats() const { return PoolStats{pool_->OpenCount(), pool_->IdleCount()}; }

namespace {

// Applies one migration and records it, both in one transaction, so a stop
// part-way leaves the database as it was before the migration.
Status applyMigration(DB& db, const Migration& m) {
  auto conn = db.Acquire();
  if (!conn) return std::unexpected(conn.error().Wrap(fmt::format("migration {}", m.version)));
  if (auto begun = conn->Exec("BEGIN IMMEDIATE"); !begun) {
    return std::unexpected(begun.error().Wrap(fmt::format("migration {}", m.version)));
  }
  Status result = Migrate(*conn, m.sql);
  if (!result) {
    result = std::unexpected(result.error().Wrap(fmt::format("migration {}", m.version)));
  } else {
    auto recorded = conn->Exec("INSERT INTO schema_version (version) VALUES (?)", m.version);
    if (recorded) recorded = conn->Exec("COMMIT");
    if (recorded) return {};
    result = std::unexpected(recorded.error().Wrap(fmt::format("record migration {}", m.version)));
  }
  (void)conn->Exec("ROLLBACK");
  return result;
}

}  // namespace

Result<std::unique_ptr<DB>> Open(const std::string& path) {
  if (std::string dir = parentDir(path); !dir.empty()) {
    if (Status s = makeDirs(dir); !s) return std::unexpected(s.error());
  }
  // Connections open on demand, so a file that cannot be opened or read shows
  // up at the first statement below. Every connection sets foreign keys on as
  // it opens.
  std::unique_ptr<DB> db(new DB(path));
  auto fail = [&db](const Error& err) -> Result<std::unique_ptr<DB>> {
    db->Close();
    return std::unexpected(err);
  };

  int64_t current = 0;
  {
    auto conn = db->Acquire();
    if (!conn) return fail(conn.error());
    if (auto r = conn->Exec("PRAGMA journal_mode=WAL"); !r) return fail(r.error());
    if (auto r =
            conn->Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY)");
        !r) {
      return fail(r.error());
    }
    auto row = conn->QueryRow("SELECT COALESCE(MAX(version), 0) FROM schema_version");
    if (!row) return fail(row.error());
    auto version = row->Int64(0);
    if (!version) return fail(version.error());
    current = *version;
  }

  for (const Migration& m : Migrations()) {
    if (m.version <= current) continue;
    logging::Log("Running migration {} for {}...", m.version, path);
    if (Status s = applyMigration(*db, m); !s) return fail(s.error());
    logging::Log("Migration {} complete", m.version);
  }
  if (current < Migrations().back().version) logging::Log("Migrations complete");
  db->pool_->StopCreating();
  db->opened_ = true;
  return db;
}

}  // namespace corvane::db
