// Single-statement inserts per second into status_logs, through the pool
// (store::InsertSample, one autocommit statement each, as status ingestion
// does) and
// through the bare SQLite C API on a connection set up the same way (WAL,
// synchronous FULL by default, foreign keys on, one prepared statement).
// Rounds alternate between the two so that disk noise hits both alike; the
// median of the rounds' ratios is printed beside the overall one, since a
// burst of other disk traffic can spoil a single round.
//
// Usage: bench_db_insert [folder] [rounds] [inserts per round]
// The folder (default: a new one under the working directory) should be on
// the disk the hub uses: with fsync on every commit the disk sets the pace.

#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/db/db.hpp"
#include "internal/store/store.hpp"
#include "internal/timefmt/time.hpp"

namespace {

using corvane::timefmt::Time;
using Clock = std::chrono::steady_clock;

// The statement the store runs for a timed sample, for the bare C API.
constexpr const char* kInsert =
    "INSERT INTO status_logs (camera_id, recorded_at, battery_pct, video_remaining_sec, "
    "recording_state, mode, resolution, fps, online, raw_battery_pct) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";  // raw_battery_pct left unbound: NULL

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_db_insert: %s\n", what.c_str());
  std::exit(1);
}

// Every insert gets a recorded_at of its own (the unique index).
Time sampleTime(int64_t n) { return Time::FromUnix(1780748625 + n, 0); }

double poolRound(corvane::db::DB& db, int64_t first, int count) {
  auto start = Clock::now();
  for (int64_t n = first; n < first + count; ++n) {
    corvane::store::NewSample s;
    s.camera_id = "cam";
    s.recorded_at = sampleTime(n);
    s.battery_pct = 80;
    s.video_remaining_sec = 3600;
    s.recording_state = 0;
    s.mode = "video";
    s.resolution = "4K";
    s.fps = 30;
    s.online = 1;
    if (auto r = corvane::store::InsertSample(db, s); !r) die("pool insert: " + r.error().text());
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double bareRound(sqlite3* db, sqlite3_stmt* stmt, int64_t first, int count) {
  auto start = Clock::now();
  for (int64_t n = first; n < first + count; ++n) {
    std::string at = sampleTime(n).DBText();
    sqlite3_bind_text(stmt, 1, "cam", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, at.c_str(), static_cast<int>(at.size()), SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 3, 80);
    sqlite3_bind_int64(stmt, 4, 3600);
    sqlite3_bind_int64(stmt, 5, 0);
    sqlite3_bind_text(stmt, 6, "video", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 7, "4K", -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 8, 30);
    sqlite3_bind_int64(stmt, 9, 1);
    if (sqlite3_step(stmt) != SQLITE_DONE) die(std::string("bare insert: ") + sqlite3_errmsg(db));
    sqlite3_reset(stmt);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Creates the schema and the camera through Open, so both files are alike.
void prepareFile(const std::string& path) {
  auto db = corvane::db::Open(path);
  if (!db) die("open " + path + ": " + db.error().text());
  if (auto r = corvane::store::InsertCamera(**db, "cam", "Cam", std::nullopt); !r) {
    die("camera: " + r.error().text());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  if (argc > 1 && argv[1][0] != '\0') {
    folder = argv[1];
    std::filesystem::create_directories(folder);
  } else {
    std::string pattern = "bench-db-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) die("cannot create a folder here");
    folder = pattern;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  const int per_round = argc > 3 ? std::atoi(argv[3]) : 500;
  if (rounds < 1 || per_round < 1) die("rounds and inserts per round must be positive");
  const std::string pool_path = folder + "/pool.db";
  const std::string bare_path = folder + "/bare.db";
  for (const auto& p : {pool_path, bare_path}) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(p + suffix);
    prepareFile(p);
  }

  auto pool = corvane::db::Open(pool_path);  // no migration left to run: silent
  if (!pool) die("open pool: " + pool.error().text());

  sqlite3* bare = nullptr;
  if (sqlite3_open_v2(
          bare_path.c_str(), &bare,
          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
          nullptr) != SQLITE_OK) {
    die("open bare: " + std::string(sqlite3_errmsg(bare)));
  }
  sqlite3_exec(bare, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  // The pool's per-connection settings, so the two differ only in the pool.
  sqlite3_exec(bare,
               "PRAGMA foreign_keys=ON; PRAGMA wal_autocheckpoint=64; "
               "PRAGMA journal_size_limit=1048576",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(bare, kInsert, -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(bare));

  double pool_seconds = 0, bare_seconds = 0;
  std::vector<double> ratios;  // pool rate / bare rate, per round
  for (int round = 0; round < rounds; ++round) {
    int64_t first = static_cast<int64_t>(round) * per_round;
    double p, b;
    if (round % 2 == 0) {
      p = poolRound(**pool, first, per_round);
      b = bareRound(bare, stmt, first, per_round);
    } else {
      b = bareRound(bare, stmt, first, per_round);
      p = poolRound(**pool, first, per_round);
    }
    pool_seconds += p;
    bare_seconds += b;
    ratios.push_back(b / p);
  }
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios.size() % 2 == 1
                            ? ratios[ratios.size() / 2]
                            : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
  sqlite3_finalize(stmt);
  sqlite3_close(bare);
  (*pool)->Close();

  const int total = rounds * per_round;
  const double pool_rate = total / pool_seconds;
  const double bare_rate = total / bare_seconds;
  fmt::print("{:<10} {:>8} {:>10} {:>12}\n", "path", "inserts", "seconds", "inserts/s");
  fmt::print("{:<10} {:>8} {:>10.3f} {:>12.0f}\n", "pool", total, pool_seconds, pool_rate);
  fmt::print("{:<10} {:>8} {:>10.3f} {:>12.0f}\n", "bare", total, bare_seconds, bare_rate);
  fmt::print("pool/bare  {:.1f}% overall, {:.1f}% median of {} rounds (target >= 90%)\n",
             100.0 * pool_rate / bare_rate, 100.0 * median, rounds);

  if (argc <= 1 || argv[1][0] == '\0') std::filesystem::remove_all(folder);
  return 0;
}
