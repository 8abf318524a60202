// Many tasks using the pool at once, as HTTP handlers, the MQTT delivery
// thread and the watchdog do.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/db/db.hpp"
#include "tests/db/test_support.hpp"

namespace corvane::db {
namespace {

using testing::Outcome;
using testing::TempDir;

// Each worker keeps a row set open while it writes, so the pool has to open
// connections beyond the two idle ones: every one of them must enforce
// foreign keys, and no insert may be lost to a busy lock.
TEST(ConcurrencyTest, WritersAndReadersShareThePool) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  TempDir dir;
  auto opened = Open(dir.File("hub.db"));
  ASSERT_TRUE(opened) << opened.error().text();
  DB& db = **opened;
  ASSERT_EQ(
      "ok",
      Outcome(db.Exec("INSERT INTO cameras (camera_id, friendly_name) VALUES ('cam', 'Cam')")));

  std::atomic<int> peak_open{0};
  std::vector<std::string> failures[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto fail = [&](std::string what) { failures[t].push_back(std::move(what)); };
      for (int i = 0; i < kRounds; ++i) {
        auto open_rows =
            db.Query("SELECT id FROM status_logs WHERE camera_id = ? ORDER BY id DESC", "cam");
        if (!open_rows) fail("query: " + open_rows.error().text());
        if (open_rows) open_rows->Next();

        std::string at = "2026-06-06 12:" + std::to_string(t) + ":" + std::to_string(i);
        if (auto r = db.Exec(
                "INSERT INTO status_logs (camera_id, recorded_at, battery_pct) VALUES (?, ?, ?)",
                "cam", at, i);
            !r) {
          fail("insert: " + r.error().text());
        }
        std::string ghost = Outcome(db.Exec(
            "INSERT INTO status_logs (camera_id, recorded_at) VALUES (?, ?)", "ghost-" + at, at));
        if (ghost != "constraint failed: FOREIGN KEY constraint failed (787)")
          fail("ghost insert: " + ghost);
        auto fk = db.QueryRow("PRAGMA foreign_keys");
        if (!fk || fk->Int64(0).value_or(-1) != 1) fail("foreign keys off");

        int open = db.Stats().open;
        for (int seen = peak_open.load();
             open > seen && !peak_open.compare_exchange_weak(seen, open);) {
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t)
    EXPECT_TRUE(failures[t].empty()) << "thread " << t << ": " << failures[t][0];
  auto count = db.QueryRow("SELECT COUNT(*), COUNT(DISTINCT recorded_at) FROM status_logs");
  ASSERT_TRUE(count);
  EXPECT_EQ(kThreads * kRounds, count->Int64(0).value());
  EXPECT_EQ(kThreads * kRounds, count->Int64(1).value());
  EXPECT_GT(peak_open.load(), kMaxIdleConnections);
  EXPECT_LE(db.Stats().idle, kMaxIdleConnections);
}

}  // namespace
}  // namespace corvane::db
