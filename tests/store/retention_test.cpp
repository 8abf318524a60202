// Retention on a real database file: which rows go (instants compared across
// the zones times are stored in, closed periods only), batching, the log
// line, and stopping the background task.

#include "internal/store/retention_task.hpp"

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/db/db.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/support.hpp"

namespace corvane::store {
namespace {

namespace t = corvane::testing;
using namespace std::chrono_literals;

// 2026-06-10T12:00:00Z; with a day's retention the cutoff is 2026-06-09T12:00:00Z.
const timefmt::Time kNow = timefmt::Time::FromUnix(1781092800, 0);

class RetentionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Open(dir_.File("hub.db"));
    ASSERT_TRUE(db) << db.error().text();
    db_ = std::move(*db);
    Sql("INSERT INTO cameras (camera_id, friendly_name) VALUES ('a', 'A'), ('b', 'B'), ('c', "
        "'C');");
  }
  void TearDown() override { db_->Close(); }

  std::string Sql(const std::string& sql) { return t::Sql(dir_.File("hub.db"), sql); }

  t::TempDir dir_;
  std::unique_ptr<db::DB> db_;
};

// With a max_age of 24h and kNow, the cutoff is 2026-06-09T12:00:00Z, and a row goes only if its
// instant is strictly before it. That removes five samples: 11:59:59, the +0200 row at 11:30Z, the
// zoneless 11:00, 11:59:59.5 and b's June 1. It removes two recording events, the closed ones
// whose stop lies before the cutoff. The open period stays however old it is, and so does the
// period that stopped at 12:30Z.
TEST_F(RetentionTest, DeletesOldSamplesAndClosedPeriodsByInstant) {
  Sql(R"(INSERT INTO status_logs (camera_id, recorded_at) VALUES
      ('a', '2026-06-09 11:59:59 +0000 UTC'),      -- 1 s before the cutoff: goes
      ('a', '2026-06-09 12:00:00 +0000 UTC'),      -- at the cutoff: stays
      ('a', '2026-06-09 13:30:00 +0200 +0200'),    -- 11:30Z, text after the cutoff: goes
      ('a', '2026-06-09 11:30:00 -0100 -0100'),    -- 12:30Z, text before the cutoff: stays
      ('a', '2026-06-09 11:00:00'),                -- datetime('now') form, UTC: goes
      ('a', '2026-06-09 11:59:59.5 +0000 UTC'),    -- fraction before the cutoff: goes
      ('b', '2026-06-01 00:00:00 +0000 UTC'),      -- goes
      ('b', '2026-06-10 11:00:00 +0000 UTC');      -- stays
    INSERT INTO recording_events (camera_id, started_at, stopped_at, reason) VALUES
      ('a', '2026-06-08 10:00:00 +0000 UTC', '2026-06-08 11:00:00 +0000 UTC', 'old, closed'),
      ('a', '2026-06-01 10:00:00 +0000 UTC', NULL, 'old, still open'),
      ('b', '2026-06-09 11:00:00 +0000 UTC', '2026-06-09 12:30:00 +0000 UTC', 'stopped after the cutoff'),
      ('b', '2026-06-09 12:30:00 +0200 +0200', '2026-06-09 13:30:00 +0200 +0200', 'closed at 11:30Z');
  )");

  // batch_rows of 2 splits the five samples over several batches (2 + 2 + 1), and pause 0ms keeps
  // the pass from waiting between them.
  RetentionTask task(*db_, RetentionOptions{.max_age = 24h, .batch_rows = 2, .pause = 0ms});
  std::vector<std::string> lines = t::CaptureLog([&] {
    // The counts returned are totals over every batch of the pass, not the size of the last batch.
    RetentionPass pass = task.RunOnce(kNow);
    EXPECT_EQ(pass.samples, 5);
    EXPECT_EQ(pass.recordings, 2);
  });
  // A pass that removes rows logs exactly one line, with both totals and the cutoff written in
  // RFC3339 UTC.
  EXPECT_THAT(lines, ::testing::ElementsAre(
                         "Retention: removed 5 status samples and 2 recording events older than "
                         "2026-06-09T12:00:00Z"));

  // The survivors, in insertion order: the row exactly at the cutoff, the -0100 row (12:30Z) whose
  // text reads earlier than the cutoff, and b's newer row.
  EXPECT_EQ(Sql("SELECT camera_id, recorded_at FROM status_logs ORDER BY id"),
            "a|2026-06-09 12:00:00 +0000 UTC\n"
            "a|2026-06-09 11:30:00 -0100 -0100\n"
            "b|2026-06-10 11:00:00 +0000 UTC\n");
  EXPECT_EQ(Sql("SELECT reason FROM recording_events ORDER BY id"),
            "old, still open\nstopped after the cutoff\n");

  // Nothing left to remove: nothing is logged.
  lines = t::CaptureLog([&] {
    // A second pass with the same now finds nothing past the cutoff, which is what lets the empty
    // log be checked.
    RetentionPass pass = task.RunOnce(kNow);
    EXPECT_EQ(pass.samples + pass.recordings, 0);
  });
  EXPECT_THAT(lines, ::testing::IsEmpty());
}

// Row i lies 1000 + 5*i s before now, for i from 0 to 1233. The cutoff is now − 4000 s, which is
// exactly row 600, so rows 0..600 stay (601 rows) and 633 go. At 100 rows a batch that takes at
// least seven batches.
TEST_F(RetentionTest, RemovesManyRowsInBatches) {
  // 1,234 samples of camera c, one every 5 s, the newest 1,000 s before now.
  Sql(R"(WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1233)
      INSERT INTO status_logs (camera_id, recorded_at)
      SELECT 'c', strftime('%Y-%m-%d %H:%M:%S', '2026-06-10 12:00:00', printf('-%d seconds', 1000 + 5 * i))
             || ' +0000 UTC' FROM n;)");
  // A retention of 1,000 s + 600 * 5 s keeps the 600 newest and the one at the cutoff.
  RetentionTask task(*db_, RetentionOptions{.max_age = 4000s, .batch_rows = 100, .pause = 0ms});
  t::CaptureLog([&] { EXPECT_EQ(task.RunOnce(kNow).samples, 1234 - 601); });
  // The oldest survivor is row 600: 12:00:00 − 4000 s (1 h 6 min 40 s) = 10:53:20.
  EXPECT_EQ(Sql("SELECT COUNT(*), MIN(recorded_at) FROM status_logs"),
            "601|2026-06-10 10:53:20 +0000 UTC\n");
}

// The row from 2000 is far past the one-hour age. Since the interval is also an hour, seeing it
// removed within Eventually means the first pass runs when Start is called, not after one
// interval. Stop returning in under 2 s means the hour-long wait can be broken off.
TEST_F(RetentionTest, BackgroundTaskRunsAtOnceAndStopsPromptly) {
  Sql("INSERT INTO status_logs (camera_id, recorded_at) VALUES ('a', '2000-01-01 00:00:00 +0000 "
      "UTC');");
  // Captures stderr while the background task runs.
  t::StderrCapture capture;
  task::LoopThread loop;
  // batch_rows and pause keep their defaults here; only the age and the interval are set.
  RetentionTask task(*db_, RetentionOptions{.max_age = 1h, .interval = 1h});
  task.Start(loop);
  EXPECT_TRUE(t::Eventually([&] { return Sql("SELECT COUNT(*) FROM status_logs") == "0\n"; }));
  auto before = std::chrono::steady_clock::now();
  task.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  // The count is checked again after Stop, so the table still holds no rows once the task has
  // stopped.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM status_logs"), "0\n");
}

}  // namespace
}  // namespace corvane::store
