// bench_api: the tool behind bench/api.sh.
//
//   bench_api build DB CAMERAS SAMPLES
//     Creates DB with the hub's own schema (db::Open), then stores CAMERAS
//     cameras and SAMPLES status samples in one transaction through one
//     prepared statement. Every 25th camera has no sample; the others share
//     the samples evenly, spread over the last four days, so about a quarter
//     of them lie within 24 hours. Writes the ids of the cameras with samples,
//     one a line, to DB.ids.
//
//   bench_api queries DB HUB_RUNS RANK_RUNS CONNS
//                     LIST_P50 LIST_P99 LIST_RPS LIST_REQUESTS
//                     DETAIL_P50 DETAIL_P99 DETAIL_RPS DETAIL_REQUESTS IDS
//     Times the hub's list query and the ranking query (ROW_NUMBER over every
//     sample) on DB through the hub's own database layer, reading each row
//     as the handler does; checks that both give the same rows (compared as
//     stored, through the bare C API); times the detail's three queries; and
//     prints them beside the endpoint figures (milliseconds, from wrk) given
//     on the command line. IDS is the file that build wrote.
//
//   bench_api commands PORT PATH COUNT
//     Opens COUNT connections to 127.0.0.1:PORT, sends "POST PATH" on each,
//     prints "sent" once all are written, then waits (at most 60 s) for the
//     answers and prints one line:
//     "answered=N unanswered=M codes=502:50 first=3.004 last=12.013"
//     (seconds from "sent" to the first and the last answer).

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "internal/db/db.hpp"
#include "internal/store/store.hpp"
#include "internal/timefmt/time.hpp"

namespace {

using corvane::timefmt::Time;
using Clock = std::chrono::steady_clock;

// The text of the hub's list query, for the comparison through the bare C
// API and the query plan; the timings call the store itself.
const std::string_view kHubListQuery = corvane::store::kLatestStatusQuery;

// The same list by ranking every stored sample of every camera.
constexpr std::string_view kRankingListQuery =
    "SELECT c.camera_id, c.friendly_name, s.battery_pct, s.video_remaining_sec, "
    "COALESCE(s.recording_state, 0), s.mode, s.resolution, s.fps, COALESCE(s.online, 0), "
    "s.recorded_at FROM cameras c LEFT JOIN ( SELECT camera_id, battery_pct, "
    "video_remaining_sec, recording_state, mode, resolution, fps, online, recorded_at, "
    "ROW_NUMBER() OVER (PARTITION BY camera_id ORDER BY recorded_at DESC) as rn FROM "
    "status_logs ) s ON c.camera_id = s.camera_id AND s.rn = 1 ORDER BY c.camera_id";

constexpr int64_t kSpanSeconds = 4 * 24 * 3600;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_api: %s\n", what.c_str());
  std::exit(1);
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- the bare C API ---

sqlite3* openRaw(const std::string& path) {
  sqlite3* s = nullptr;
  if (sqlite3_open_v2(path.c_str(), &s, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    die("open " + path + ": " + sqlite3_errmsg(s));
  }
  return s;
}

void execRaw(sqlite3* s, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(s, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : sqlite3_errmsg(s);
    sqlite3_free(err);
    die(std::string(sql) + ": " + text);
  }
}

sqlite3_stmt* prepareRaw(sqlite3* s, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(s, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    die(std::string(sql) + ": " + sqlite3_errmsg(s));
  }
  return stmt;
}

// Every row of a query, each column as stored (type and value) in one text.
std::vector<std::string> storedRows(sqlite3* s, std::string_view sql) {
  sqlite3_stmt* stmt = prepareRaw(s, sql);
  std::vector<std::string> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL:
          row += "|null";
          break;
        case SQLITE_INTEGER:
          row += fmt::format("|i:{}", sqlite3_column_int64(stmt, i));
          break;
        case SQLITE_FLOAT:
          row += fmt::format("|f:{}", sqlite3_column_double(stmt, i));
          break;
        default:
          row += "|t:";
          row.append(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                     static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) die(std::string("step: ") + sqlite3_errmsg(s));
  sqlite3_finalize(stmt);
  return rows;
}

std::string queryPlan(sqlite3* s, std::string_view sql) {
  sqlite3_stmt* stmt = prepareRaw(s, "EXPLAIN QUERY PLAN " + std::string(sql));
  std::string plan;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    if (!plan.empty()) plan += "; ";
    plan += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
  }
  sqlite3_finalize(stmt);
  return plan;
}

// --- build ---

bool hasSamples(int camera) { return camera % 25 != 24; }

// Mostly lower case, with some upper-case ids, which sort before all of them.
std::string cameraID(int camera) {
  return fmt::format("{}-{:03}", camera % 10 == 3 ? "CAM" : "cam", camera);
}

int build(const std::string& path, int cameras, int64_t samples) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(path + suffix);
  {
    auto db = corvane::db::Open(path);
    if (!db) die("open " + path + ": " + db.error().text());
    (*db)->Close();
  }
  auto start = Clock::now();

  // A bulk load: no journal worth keeping, and no sync until the end.
  sqlite3* s = openRaw(path);
  execRaw(s, "PRAGMA journal_mode=DELETE");
  execRaw(s, "PRAGMA synchronous=OFF");
  execRaw(s, "PRAGMA cache_size=-262144");
  execRaw(s, "BEGIN");

  std::vector<std::string> with_samples;
  sqlite3_stmt* cam = prepareRaw(
      s,
      "INSERT INTO cameras (camera_id, friendly_name, mac_address, created_at, updated_at) "
      "VALUES (?, ?, ?, datetime('now', '-5 days'), datetime('now', '-5 days'))");
  for (int c = 0; c < cameras; ++c) {
    std::string id = cameraID(c);
    std::string name = fmt::format("Camera {}", c);
    std::string mac = fmt::format("02:00:00:00:{:02x}:{:02x}", c / 256, c % 256);
    sqlite3_bind_text(cam, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(cam, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    if (c % 4 == 0) {
      sqlite3_bind_null(cam, 3);  // registered over HTTP without a MAC address
    } else {
      sqlite3_bind_text(cam, 3, mac.c_str(), -1, SQLITE_TRANSIENT);
    }
    if (sqlite3_step(cam) != SQLITE_DONE) die(std::string("camera: ") + sqlite3_errmsg(s));
    sqlite3_reset(cam);
    if (hasSamples(c)) with_samples.push_back(id);
  }
  sqlite3_finalize(cam);
  if (with_samples.empty()) die("no camera has samples");

  sqlite3_stmt* ins = prepareRaw(
      s,
      "INSERT INTO status_logs (camera_id, recorded_at, battery_pct, video_remaining_sec, "
      "recording_state, mode, resolution, fps, online, raw_battery_pct) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  const int64_t n_cams = static_cast<int64_t>(with_samples.size());
  const int64_t per_camera = samples / n_cams;
  const int64_t extra = samples % n_cams;  // one more for the first `extra` cameras
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::mt19937_64 rng(20260606);
  std::uniform_int_distribution<int> millis(0, 999);
  int64_t stored = 0, recent = 0;

  // In time order across the rig, as samples arrive.
  for (int64_t k = 0; k < per_camera + (extra > 0 ? 1 : 0); ++k) {
    for (int64_t j = 0; j < n_cams; ++j) {
      const int64_t count = per_camera + (j < extra ? 1 : 0);
      if (k >= count) continue;
      const double spacing = static_cast<double>(kSpanSeconds) / static_cast<double>(count);
      const int64_t at_seconds = now - kSpanSeconds + static_cast<int64_t>((k + 0.5) * spacing);
      const int32_t nanos = millis(rng) * 1000000;
      const Time at = Time::FromUnix(at_seconds, nanos);
      if (at_seconds >= now - 24 * 3600) ++recent;

      // Every 50th sample looks like an HTTP status push: SQLite's own
      // datetime('now') text and a decimal battery reading.
      const bool pushed = (k + j) % 50 == 0;
      const std::string text = pushed ? at.DateTimeText() : at.DBText();
      const int64_t battery = 100 - (k % 600) * 95 / 600;
      const bool recording = (k / 40) % 2 == 1;
      const bool full_hd = j % 3 == 0;

      sqlite3_bind_text(ins, 1, with_samples[static_cast<size_t>(j)].c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      if (k % 97 == 0) {
        sqlite3_bind_null(ins, 3);
      } else {
        sqlite3_bind_int64(ins, 3, battery);
      }
      if (k % 89 == 0) {
        sqlite3_bind_null(ins, 4);
      } else {
        sqlite3_bind_int64(ins, 4, 7200 - (k % 600) * 10);
      }
      sqlite3_bind_int64(ins, 5, recording ? 1 : 0);
      if (k % 113 == 0) {
        sqlite3_bind_null(ins, 6);
      } else {
        sqlite3_bind_text(ins, 6, recording ? "video" : "photo", -1, SQLITE_STATIC);
      }
      if (k % 131 == 0) {
        sqlite3_bind_null(ins, 7);
        sqlite3_bind_null(ins, 8);
      } else {
        sqlite3_bind_text(ins, 7, full_hd ? "1080p" : "4K", -1, SQLITE_STATIC);
        sqlite3_bind_int64(ins, 8, full_hd ? 60 : 30);
      }
      sqlite3_bind_int64(ins, 9, k % 71 == 0 ? 0 : 1);
      if (pushed && k % 97 != 0) {
        sqlite3_bind_double(ins, 10, static_cast<double>(battery) + 0.4);
      } else {
        sqlite3_bind_null(ins, 10);
      }
      if (sqlite3_step(ins) != SQLITE_DONE) die(std::string("sample: ") + sqlite3_errmsg(s));
      sqlite3_reset(ins);
      ++stored;
    }
  }
  sqlite3_finalize(ins);
  execRaw(s, "COMMIT");
  execRaw(s, "PRAGMA journal_mode=WAL");  // as the hub left it
  sqlite3_close(s);
  const double seconds = msSince(start) / 1000;

  std::ofstream ids(path + ".ids");
  for (const auto& id : with_samples) ids << id << '\n';
  if (!ids.flush()) die("cannot write " + path + ".ids");

  fmt::print("{:<34} {}\n", "database", path);
  fmt::print("{:<34} {} ({} with samples)\n", "cameras", cameras, with_samples.size());
  fmt::print("{:<34} {} ({} within 24 h, over {} days)\n", "samples", stored, recent,
             kSpanSeconds / 86400);
  fmt::print("{:<34} {:.1f} s, {:.0f} MB\n", "built in, file size", seconds,
             static_cast<double>(std::filesystem::file_size(path)) / 1e6);
  return 0;
}

// --- queries ---

struct Timings {
  std::vector<double> ms;
  void add(double v) { ms.push_back(v); }
  // Nearest rank.
  double pct(double q) {
    std::sort(ms.begin(), ms.end());
    size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(ms.size())));
    return ms[std::clamp<size_t>(rank, 1, ms.size()) - 1];
  }
};

// Runs a list query and reads every row into the types the handler reads.
double timeList(corvane::db::DB& db, std::string_view sql, size_t expect_rows) {
  auto start = Clock::now();
  auto rows = db.Query(sql);
  if (!rows) die("list query: " + rows.error().text());
  size_t n = 0;
  while (const corvane::db::Row* row = rows->Next()) {
    std::string id, name;
    std::optional<int64_t> battery, video, fps;
    int64_t recording = 0, online = 0;
    std::optional<std::string> mode, resolution;
    std::optional<Time> at;
    auto s = row->Scan(id, name, battery, video, recording, mode, resolution, fps, online, at);
    if (!s) die("list row: " + s.error().text());
    ++n;
  }
  if (auto s = rows->Err(); !s) die("list rows: " + s.error().text());
  const double ms = msSince(start);
  if (n != expect_rows) die(fmt::format("list query gave {} rows, expected {}", n, expect_rows));
  return ms;
}

// The hub's list as the handler reads it: the store's own call.
double timeHubList(corvane::db::DB& db, size_t expect_rows) {
  auto start = Clock::now();
  auto list = corvane::store::LatestStatusPerCamera(db);
  if (!list) die("list query: " + list.error().text());
  if (!list->unreadable.empty()) die("list row: " + list->unreadable.front().text());
  if (list->cut_short) die("list rows: " + list->cut_short->text());
  const double ms = msSince(start);
  if (list->cameras.size() != expect_rows) {
    die(fmt::format("list query gave {} rows, expected {}", list->cameras.size(), expect_rows));
  }
  return ms;
}

// The detail's three reads for one camera, through the store as the handler
// makes them; returns the history length in *history.
double timeDetail(corvane::db::DB& db, const std::string& id, size_t* history) {
  namespace store = corvane::store;
  auto start = Clock::now();
  auto cam = store::getCamera(db, id, store::NullMac::kAbsent);
  if (!cam) die("detail camera: " + cam.error().text());
  auto newest = store::NewestSample(db, id);
  if (!newest) die("detail newest: " + newest.error().text());
  auto samples = store::RecentSamples(db, id);
  if (!samples) die("detail history: " + samples.error().text());
  const double ms = msSince(start);
  *history = samples->size();
  return ms;
}

std::vector<std::string> readIDs(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> ids;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  if (ids.empty()) die("no camera ids in " + path);
  return ids;
}

std::string verdict(bool met) { return met ? "met" : "MISSED"; }

int queries(int argc, char** argv) {
  if (argc != 15)
    die("usage: bench_api queries DB HUB_RUNS RANK_RUNS CONNS LIST_P50 LIST_P99 LIST_RPS "
        "LIST_REQUESTS DETAIL_P50 DETAIL_P99 DETAIL_RPS DETAIL_REQUESTS IDS");
  const std::string path = argv[2];
  const int hub_runs = std::atoi(argv[3]);
  const int rank_runs = std::atoi(argv[4]);
  const int conns = std::atoi(argv[5]);
  const double list_p50 = std::atof(argv[6]), list_p99 = std::atof(argv[7]);
  const double list_rps = std::atof(argv[8]);
  const long list_requests = std::atol(argv[9]);
  const double detail_p50 = std::atof(argv[10]), detail_p99 = std::atof(argv[11]);
  const double detail_rps = std::atof(argv[12]);
  const long detail_requests = std::atol(argv[13]);
  // argv[14]: the ids file
  if (hub_runs < 1 || rank_runs < 1) die("run counts must be positive");
  const std::vector<std::string> ids = readIDs(argv[14]);

  // Same rows, compared as stored.
  sqlite3* raw = openRaw(path);
  const auto hub_rows = storedRows(raw, kHubListQuery);
  const auto rank_rows = storedRows(raw, kRankingListQuery);
  size_t first_diff = 0;
  while (first_diff < hub_rows.size() && first_diff < rank_rows.size() &&
         hub_rows[first_diff] == rank_rows[first_diff]) {
    ++first_diff;
  }
  const bool identical = hub_rows == rank_rows;
  size_t without = 0;
  for (const auto& r : hub_rows) {
    if (r.ends_with("|null")) ++without;  // recorded_at, the last column, is NULL
  }
  const std::string plan = queryPlan(raw, kHubListQuery);
  const std::string rank_plan = queryPlan(raw, kRankingListQuery);
  int64_t total_samples = 0, total_cameras = 0;
  {
    sqlite3_stmt* st = prepareRaw(
        raw, "SELECT (SELECT COUNT(*) FROM cameras), (SELECT COUNT(*) FROM status_logs)");
    if (sqlite3_step(st) == SQLITE_ROW) {
      total_cameras = sqlite3_column_int64(st, 0);
      total_samples = sqlite3_column_int64(st, 1);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(raw);

  auto db = corvane::db::Open(path);
  if (!db) die("open " + path + ": " + db.error().text());
  const size_t expect = hub_rows.size();

  // The comparison above warmed the file's pages for both list queries;
  // one warm-up here for the pool's statements, then the runs interleaved so
  // that noise from the rest of the machine hits all of them alike.
  size_t history = 0, history_total = 0;
  timeHubList(**db, expect);
  timeDetail(**db, ids.front(), &history);
  Timings hub, rank, detail;
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, ids.size() - 1);
  for (int r = 0; r < rank_runs; ++r) {
    rank.add(timeList(**db, kRankingListQuery, expect));
    const int share = hub_runs / rank_runs + (r < hub_runs % rank_runs ? 1 : 0);
    for (int i = 0; i < share; ++i) {
      hub.add(timeHubList(**db, expect));
      detail.add(timeDetail(**db, ids[pick(rng)], &history));
      history_total += history;
    }
  }
  (*db)->Close();

  const double hub_p50 = hub.pct(0.5), hub_p99 = hub.pct(0.99);
  const double rank_p50 = rank.pct(0.5), rank_p99 = rank.pct(0.99);
  const double endpoint_x = rank_p50 / list_p50, query_x = rank_p50 / hub_p50;

  fmt::print("{:<52} {:>9} {:>9} {:>10} {:>9} {:>13}\n",
             fmt::format("camera list: {} cameras, {} samples", total_cameras, total_samples),
             "p50 ms", "p99 ms", "count", "req/s", "ranking p50/");
  fmt::print("{:<52} {:>9.3f} {:>9.3f} {:>10} {:>9.0f} {:>12.0f}x\n",
             fmt::format("hub GET /api/v1/cameras (wrk, {} conns)", conns), list_p50, list_p99,
             list_requests, list_rps, endpoint_x);
  fmt::print("{:<52} {:>9.3f} {:>9.3f} {:>10} {:>9} {:>12.0f}x\n",
             "hub list query (index probe per camera)", hub_p50, hub_p99, hub.ms.size(), "-",
             query_x);
  fmt::print("{:<52} {:>9.3f} {:>9.3f} {:>10} {:>9} {:>12.0f}x\n",
             "ranking query (ROW_NUMBER over all samples)", rank_p50, rank_p99, rank.ms.size(), "-",
             1.0);
  if (identical) {
    fmt::print("rows: identical, {} rows, {} cameras without samples\n", hub_rows.size(), without);
  } else {
    fmt::print(
        "rows: DIFFERENT ({} vs {} rows), first difference at row {}:\n  hub:     {}\n  ranking: "
        "{}\n",
        hub_rows.size(), rank_rows.size(), first_diff,
        first_diff < hub_rows.size() ? hub_rows[first_diff] : "(none)",
        first_diff < rank_rows.size() ? rank_rows[first_diff] : "(none)");
  }
  fmt::print("hub list query plan: {}\n", plan);
  fmt::print("ranking query plan: {}\n", rank_plan);
  fmt::print("target: list p50 < 5 ms: {:.3f} ms, {}\n", list_p50, verdict(list_p50 < 5));
  fmt::print(
      "target: list >= 50x faster than the ranking query (p50): endpoint {:.0f}x, query {:.0f}x, "
      "{}\n",
      endpoint_x, query_x, verdict(endpoint_x >= 50 && query_x >= 50));
  fmt::print("\n");

  fmt::print("{:<52} {:>9} {:>9} {:>10} {:>9}\n", "camera detail (random camera with samples)",
             "p50 ms", "p99 ms", "count", "req/s");
  fmt::print("{:<52} {:>9.3f} {:>9.3f} {:>10} {:>9.0f}\n",
             fmt::format("hub GET /api/v1/cameras/{{id}} (wrk, {} conns)", conns), detail_p50,
             detail_p99, detail_requests, detail_rps);
  fmt::print("{:<52} {:>9.3f} {:>9.3f} {:>10} {:>9}\n",
             "hub detail queries (camera, newest, 24 h history)", detail.pct(0.5), detail.pct(0.99),
             detail.ms.size(), "-");
  fmt::print("history rows per detail: {:.1f} on average (at most 100)\n",
             static_cast<double>(history_total) / static_cast<double>(detail.ms.size()));
  fmt::print("target: detail p99 < 10 ms: {:.3f} ms, {}\n", detail_p99, verdict(detail_p99 < 10));
  return 0;
}

// --- commands ---

struct Pending {
  int fd = -1;
  std::string in;
  int status = 0;
  bool done = false;
};

// True once the whole answer (head and Content-Length bytes) is in.
bool complete(Pending& p) {
  const size_t head_end = p.in.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  if (p.status == 0 && p.in.size() > 12) p.status = std::atoi(p.in.c_str() + 9);  // "HTTP/1.1 502"
  size_t length = 0;
  std::string head = p.in.substr(0, head_end);
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
    length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  }
  return p.in.size() >= head_end + 4 + length;
}

int commands(int port, const std::string& path, int count) {
  if (count < 1) die("count must be positive");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = fmt::format(
      "POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
      path, port);

  std::vector<Pending> pending(static_cast<size_t>(count));
  for (auto& p : pending) {
    p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (p.fd < 0 || ::connect(p.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      die(fmt::format("connect 127.0.0.1:{}: {}", port, std::strerror(errno)));
    }
  }
  for (auto& p : pending) {
    if (::send(p.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      die(fmt::format("send: {}", std::strerror(errno)));
    }
  }
  const auto sent = Clock::now();
  std::printf("sent\n");
  std::fflush(stdout);

  std::optional<double> first, last;
  int answered = 0;
  const auto deadline = sent + std::chrono::seconds(60);
  while (answered < count && Clock::now() < deadline) {
    std::vector<pollfd> fds;
    std::vector<Pending*> owners;
    for (auto& p : pending) {
      if (!p.done) {
        fds.push_back({p.fd, POLLIN, 0});
        owners.push_back(&p);
      }
    }
    if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) die("poll failed");
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Pending& p = *owners[i];
      char buf[4096];
      const ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
      if (n > 0) p.in.append(buf, static_cast<size_t>(n));
      if (n <= 0 || complete(p)) {
        complete(p);
        p.done = true;
        ::close(p.fd);
        const double at = msSince(sent) / 1000;
        if (!first) first = at;
        last = at;
        ++answered;
      }
    }
  }
  std::map<int, int> codes;
  for (auto& p : pending) {
    if (p.done) {
      ++codes[p.status];
    } else {
      ::close(p.fd);
    }
  }
  std::string code_list;
  for (const auto& [code, n] : codes)
    code_list += fmt::format("{}{}:{}", code_list.empty() ? "" : ",", code, n);
  std::printf("answered=%d unanswered=%d codes=%s first=%.3f last=%.3f\n", answered,
              count - answered, code_list.empty() ? "-" : code_list.c_str(), first.value_or(0),
              last.value_or(0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "build" && argc == 5) return build(argv[2], std::atoi(argv[3]), std::atoll(argv[4]));
  if (mode == "queries") return queries(argc, argv);
  if (mode == "commands" && argc == 5)
    return commands(std::atoi(argv[2]), argv[3], std::atoi(argv[4]));
  die("usage: bench_api build DB CAMERAS SAMPLES | queries DB ... IDS | commands PORT PATH COUNT");
}
