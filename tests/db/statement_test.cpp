// Statements through the pool: error texts, parameters, time values, row
// sets, transactions, the busy timeout and closing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "internal/db/db.hpp"
#include "internal/db/sqlite_handle.hpp"
#include "tests/db/test_support.hpp"

namespace corvane::db {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Outcome;
using testing::Strings;
using testing::TempDir;
using timefmt::Time;

constexpr int64_t k20260606_122345 = 1780748625;  // 2026-06-06 12:23:45 UTC

// Every test gets a fresh database file in its own temporary folder. The tables used below
// (cameras, status_logs, recording_events, settings) exist right after Open, and settings already
// holds three rows.
class DBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Open(dir_.File("hub.db"));
    // A failed open stops the test here, so no test body runs with a null db_.
    ASSERT_TRUE(db) << db.error().text();
    db_ = std::move(*db);
  }

  TempDir dir_;
  std::unique_ptr<DB> db_;
};

// The cases run in order on one database and build on each other: cam1's MAC makes cam4 collide,
// and cam1's status log blocks deleting cam1, while cam3, with no rows pointing at it, can go. Two
// NULL MACs pass the UNIQUE index. Error texts read as the SQLite category, its message and the
// extended code in parentheses; a text holding two statements is refused by the wrapper itself.
TEST_F(DBTest, ConstraintsAndTheirErrorTexts) {
  const struct {
    const char* sql;
    const char* want;
  } cases[] = {
      {"INSERT INTO cameras (camera_id, friendly_name, mac_address) VALUES ('cam1', 'One', "
       "'AA:BB')",
       "ok"},
      {"INSERT INTO cameras (camera_id, friendly_name) VALUES ('cam2', 'Two')", "ok"},
      {"INSERT INTO cameras (camera_id, friendly_name) VALUES ('cam3', 'Three')",
       "ok"},  // second NULL MAC
      {"INSERT INTO cameras (camera_id, friendly_name, mac_address) VALUES ('cam4', 'Four', "
       "'AA:BB')",
       "constraint failed: UNIQUE constraint failed: cameras.mac_address (2067)"},
      {"INSERT INTO cameras (camera_id, friendly_name) VALUES ('cam1', 'Again')",
       "constraint failed: UNIQUE constraint failed: cameras.camera_id (1555)"},
      {"INSERT INTO cameras (camera_id) VALUES ('cam5')",
       "constraint failed: NOT NULL constraint failed: cameras.friendly_name (1299)"},
      {"INSERT INTO status_logs (camera_id, recorded_at) VALUES ('ghost', '2026-06-06 12:00:00')",
       "constraint failed: FOREIGN KEY constraint failed (787)"},
      {"INSERT INTO status_logs (camera_id, recorded_at) VALUES ('cam1', '2026-06-06 12:00:00')",
       "ok"},
      {"INSERT INTO status_logs (camera_id, recorded_at) VALUES ('cam1', '2026-06-06 12:00:00')",
       "constraint failed: UNIQUE constraint failed: status_logs.camera_id, "
       "status_logs.recorded_at (2067)"},
      {"INSERT INTO status_logs (camera_id, recorded_at) VALUES ('cam2', '2026-06-06 12:00:00')",
       "ok"},
      {"INSERT INTO recording_events (camera_id, started_at) VALUES ('ghost', datetime('now'))",
       "constraint failed: FOREIGN KEY constraint failed (787)"},
      {"DELETE FROM cameras WHERE camera_id = 'cam1'",
       "constraint failed: FOREIGN KEY constraint failed (787)"},
      {"DELETE FROM cameras WHERE camera_id = 'cam3'", "ok"},
      {"SELEKT camera_id FROM cameras", "SQL logic error: near \"SELEKT\": syntax error (1)"},
      {"SELECT 1; SELECT 2", "sql: more than one statement in one call"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(c.want, Outcome(db_->Exec(c.sql)));
  }
}

// Counts depend on earlier cases: rows 'a' and 'b' exist for both UPDATEs, and the DELETE matches
// nothing.
TEST_F(DBTest, ExecCountsOnlyItsOwnChanges) {
  const struct {
    const char* sql;
    int64_t want;
  } cases[] = {
      {"INSERT INTO cameras (camera_id, friendly_name) VALUES ('a', 'A'), ('b', 'B')", 2},
      {"UPDATE cameras SET friendly_name = 'x'", 2},
      {"DELETE FROM cameras WHERE camera_id = 'none'", 0},
      // SQLite keeps the last INSERT/UPDATE/DELETE count for other statements.
      {"UPDATE cameras SET friendly_name = 'y'", 2},
      {"CREATE TABLE scratch (x)", 0},
      {"SELECT * FROM cameras", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto n = db_->Exec(c.sql);
    ASSERT_TRUE(n) << n.error().text();
    // CREATE and SELECT report 0 although the last UPDATE changed 2 rows, so Exec does not hand
    // back the connection's leftover count.
    EXPECT_EQ(c.want, *n);
  }
}

TEST_F(DBTest, ParametersOfEveryType) {
  const std::string text = "text";
  const std::string_view view = "view";
  const Time at = Time::FromUnix(k20260606_122345, 0);
  // Eleven placeholders take the arguments in order. true reads back as 1, std::nullopt and an
  // empty optional both bind NULL, a filled optional binds its value, and a Time binds as text.
  auto row =
      db_->QueryRow("SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?", int64_t{-7}, 42, true, 2.5, text,
                    view, "chars", std::nullopt, std::optional<int>(), std::optional<int>(9), at);
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ(-7, row->Int64(0).value());
  EXPECT_EQ(42, row->Int64(1).value());
  EXPECT_EQ(1, row->Int64(2).value());
  EXPECT_EQ(2.5, row->Double(3).value());
  EXPECT_EQ("text", row->Text(4).value());
  EXPECT_EQ("view", row->Text(5).value());
  EXPECT_EQ("chars", row->Text(6).value());
  EXPECT_TRUE(row->IsNull(7));
  EXPECT_TRUE(row->IsNull(8));
  EXPECT_EQ(9, row->Int64(9).value());
  // A bare parameter has no declared type: the stored text comes back as is.
  EXPECT_EQ("2026-06-06 12:23:45 +0000 UTC", row->Text(10).value());

  // The argument count is checked against the placeholders: two placeholders, one argument, so the
  // statement fails.
  EXPECT_EQ("sql: expected 2 arguments, got 1", Outcome(db_->Exec("SELECT ?, ?", 1)));
}

TEST_F(DBTest, ScanAndGetterFailures) {
  auto row = db_->QueryRow("SELECT 5 AS n, NULL AS gone, 'abc' AS word, 7 AS big");
  ASSERT_TRUE(row);

  int64_t n = 0;
  int big = 0;
  // Preset to 1 so the check below proves Scan resets an optional to nullopt when the column is
  // NULL.
  std::optional<int64_t> gone = 1;
  std::string word;
  bool flag = false;
  // Scan fills destinations in column order, and an int destination takes the integer 7 just as
  // int64_t does.
  EXPECT_EQ("ok", Outcome(row->Scan(n, gone, word, big)));
  EXPECT_EQ(5, n);
  EXPECT_EQ(7, big);
  EXPECT_EQ(std::nullopt, gone);
  EXPECT_EQ("abc", word);

  // Scan needs exactly one destination per column, checked before any conversion.
  EXPECT_EQ("sql: expected 4 destination arguments in Scan, not 1", Outcome(row->Scan(n)));
  // Conversion errors name the column's index and its alias; a bool destination does not take an
  // integer.
  EXPECT_EQ(
      "sql: Scan error on column index 3, name \"big\": sql/driver: couldn't convert 7 into type "
      "bool",
      Outcome(row->Scan(n, gone, word, flag)));
  EXPECT_EQ(
      "sql: Scan error on column index 1, name \"gone\": converting NULL to int64 is unsupported",
      Outcome(row->Int64(1)));
  EXPECT_EQ(
      "sql: Scan error on column index 2, name \"word\": converting driver.Value type string "
      "(\"abc\") "
      "to a int64: invalid syntax",
      Outcome(row->Int64(2)));
  // The valid range is half-open: four columns give indices 0 to 3.
  EXPECT_EQ("sql: column index 4 out of range [0, 4)", Outcome(row->Text(4)));
}

TEST_F(DBTest, QueryRowWithoutRows) {
  auto row = db_->QueryRow("SELECT camera_id FROM cameras WHERE camera_id = ?", "none");
  ASSERT_FALSE(row);
  // No row is an error of its own kind, not an empty value, so callers can tell it apart from
  // other failures.
  EXPECT_TRUE(row.error().Is(ErrorKind::kNoRows));
  EXPECT_EQ("sql: no rows in result set", row.error().text());
}

TEST_F(DBTest, RowsStepOneAtATimeAndReportIterationErrors) {
  {
    // The first row is fine. abs of the smallest 64-bit integer overflows on the second, so the
    // error only shows up while stepping, not when the query starts.
    auto rows =
        db_->Query("SELECT abs(x) AS v FROM (SELECT 1 AS x UNION ALL SELECT -9223372036854775808)");
    ASSERT_TRUE(rows);
    EXPECT_THAT(rows->Columns(), ElementsAre("v"));
    const Row* row = rows->Next();
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(1, row->Int64(0).value());
    // Next gives nullptr both at the end and on failure; only Err tells them apart.
    EXPECT_EQ(nullptr, rows->Next());
    EXPECT_EQ("SQL logic error: integer overflow (1)", Outcome(rows->Err()));
    // The connection went back when the iteration ended, not at scope exit.
    EXPECT_EQ(1, db_->Stats().idle);
  }
  // The pool still serves queries after a statement failed mid-iteration.
  EXPECT_THAT(Strings(*db_, "SELECT key FROM settings ORDER BY key"),
              ElementsAre("low_battery_threshold", "low_storage_alert_sec", "poll_interval_sec"));
}

// Times bound as parameters keep their zone in the stored text; texts in a
// DATETIME column come back as time values, whatever layout wrote them.
TEST_F(DBTest, TimeValuesRoundTrip) {
  // The camera row satisfies the foreign key of recording_events.
  ASSERT_EQ(
      "ok",
      Outcome(db_->Exec("INSERT INTO cameras (camera_id, friendly_name) VALUES ('cam', 'Cam')")));
  // Either a Time to bind or, when bound is empty, a text inserted as it is.
  struct Stored {
    std::optional<Time> bound;
    const char* text;  // stored as is when nothing is bound
  };
  // Worked example: "bound with fraction and zone" stores 12:23:45 UTC as 14:23:45.5 +0200 in its
  // own zone. A zone without a name writes its offset where the name would go.
  const struct {
    const char* name;
    Stored stored;
    const char* want_text;  // the column as stored
    int64_t want_unix;
    int32_t want_nanos;
    int32_t want_offset;
    const char* want_abbrev;
  } cases[] = {
      {"bound UTC",
       {Time::FromUnix(k20260606_122345, 0), nullptr},
       "2026-06-06 12:23:45 +0000 UTC",
       k20260606_122345,
       0,
       0,
       "UTC"},
      {"bound with fraction and zone",
       {Time::FromUnix(k20260606_122345, 500'000'000, 7200, "CEST"), nullptr},
       "2026-06-06 14:23:45.5 +0200 CEST",
       k20260606_122345,
       500'000'000,
       7200,
       "CEST"},
      {"bound zone without name",
       {Time::FromUnix(k20260606_122345, 0, -18000, ""), nullptr},
       "2026-06-06 07:23:45 -0500 -0500",
       k20260606_122345,
       0,
       -18000,
       ""},
      {"datetime('now') text",
       {std::nullopt, "2026-06-06 12:23:45"},
       "2026-06-06 12:23:45",
       k20260606_122345,
       0,
       0,
       "UTC"},
      {"offset layout",
       {std::nullopt, "2026-06-06T14:23:45.25+02:00"},
       "2026-06-06T14:23:45.25+02:00",
       k20260606_122345,
       250'000'000,
       7200,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the table so that the query below sees only this case's row.
    ASSERT_EQ("ok", Outcome(db_->Exec("DELETE FROM recording_events")));
    auto inserted =
        c.stored.bound
            ? db_->Exec("INSERT INTO recording_events (camera_id, started_at) VALUES ('cam', ?)",
                        *c.stored.bound)
            : db_->Exec("INSERT INTO recording_events (camera_id, started_at) VALUES ('cam', ?)",
                        c.stored.text);
    ASSERT_EQ("ok", Outcome(inserted));

    // Column 1 concatenates with '' to make an expression. That has no declared type, so it comes
    // back as the stored text, while column 0 keeps DATETIME and converts to a time.
    auto row = db_->QueryRow("SELECT started_at, started_at || '' FROM recording_events");
    ASSERT_TRUE(row) << row.error().text();
    EXPECT_EQ(c.want_text, row->Text(1).value());
    auto at = row->Time(0);
    ASSERT_TRUE(at) << at.error().text();
    EXPECT_EQ(c.want_unix, at->UnixSeconds());
    EXPECT_EQ(c.want_nanos, at->Nanos());
    EXPECT_EQ(c.want_offset, at->OffsetSeconds());
    // The abbreviation is checked only for UTC or for bound times; a stored text with a nonzero
    // offset carries no name to compare.
    if (c.want_offset == 0 || c.stored.bound) {
      EXPECT_EQ(c.want_abbrev, at->Abbreviation());
    }
  }
}

TEST_F(DBTest, DeclaredTypeDecidesTimeConversion) {
  ASSERT_EQ(
      "ok",
      Outcome(db_->Exec("INSERT INTO cameras (camera_id, friendly_name) VALUES ('cam', 'Cam')")));
  // Bound as a plain string, "yesterday" lands in started_at untouched.
  ASSERT_EQ("ok", Outcome(db_->Exec(
                      "INSERT INTO recording_events (camera_id, started_at) VALUES ('cam', ?)",
                      "yesterday")));
  // c.created_at holds its column default and stopped_at stays NULL. Column 3 is an expression,
  // and column 4 reaches created_at through a subquery and a LEFT JOIN.
  auto row = db_->QueryRow(
      "SELECT c.created_at, e.started_at, e.stopped_at, COALESCE(c.created_at, ''), s.created_at "
      "FROM cameras c JOIN recording_events e ON e.camera_id = c.camera_id "
      "LEFT JOIN (SELECT camera_id, created_at FROM cameras) s ON s.camera_id = c.camera_id");
  ASSERT_TRUE(row) << row.error().text();

  // The column default, datetime('now'): UTC, whole seconds, a moment ago.
  auto created = row->Time(0);
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(0, created->OffsetSeconds());
  // Five seconds of slack between the insert and this check.
  EXPECT_NEAR(static_cast<double>(Time::NowUTC().UnixSeconds()),
              static_cast<double>(created->UnixSeconds()), 5);
  // Through a subquery the column keeps its declared type.
  EXPECT_TRUE(row->Time(4).has_value());
  // An expression has none: the text comes back as stored.
  EXPECT_TRUE(std::holds_alternative<std::string>(row->At(3)));

  // A text that is no time stays text; reading it as a time fails.
  EXPECT_EQ("yesterday", row->Text(1).value());
  EXPECT_EQ(
      "sql: Scan error on column index 1, name \"started_at\": unsupported Scan, storing "
      "driver.Value "
      "type string into type *time.Time",
      Outcome(row->Time(1)));
  // All five columns go to one optional. Column 0 converts, so the first failure is column 1's
  // "yesterday".
  std::optional<Time> started;
  EXPECT_THAT(Outcome(row->Scan(started, started, started, started, started)),
              HasSubstr("column index 1"));

  // NULL in a time column: absent for an optional time, an error otherwise.
  EXPECT_EQ(std::nullopt, row->OptTime(2).value());
  EXPECT_THAT(Outcome(row->Time(2)),
              HasSubstr("storing driver.Value type <nil> into type *time.Time"));
}

TEST_F(DBTest, TransactionCommitsAllOrNothing) {
  const char* insert = "INSERT INTO cameras (camera_id, friendly_name) VALUES (?, ?)";
  // The second insert repeats the id. The whole transaction, first insert included, is undone, and
  // that insert's error becomes the transaction's status.
  Status s = db_->Transaction([&](Conn& c) -> Status {
    if (auto r = c.Exec(insert, "new", "New"); !r) return std::unexpected(r.error());
    if (auto r = c.Exec(insert, "new", "Again"); !r) return std::unexpected(r.error());
    return {};
  });
  EXPECT_EQ("constraint failed: UNIQUE constraint failed: cameras.camera_id (1555)", Outcome(s));
  EXPECT_THAT(Strings(*db_, "SELECT COUNT(*) FROM cameras"), ElementsAre("0"));
  // Rolled back, the connection was fit to keep (one left inside a
  // transaction is closed instead).
  EXPECT_EQ(1, db_->Stats().idle);

  ASSERT_EQ("ok", Outcome(db_->Exec(insert, "old", "Old")));
  // Delete and insert succeed together, so both are committed.
  s = db_->Transaction([&](Conn& c) -> Status {
    if (auto r = c.Exec("DELETE FROM cameras WHERE camera_id = ?", "old"); !r)
      return std::unexpected(r.error());
    if (auto r = c.Exec(insert, "new", "New"); !r) return std::unexpected(r.error());
    return {};
  });
  EXPECT_EQ("ok", Outcome(s));
  EXPECT_THAT(Strings(*db_, "SELECT camera_id FROM cameras"), ElementsAre("new"));
}

// A writer that meets another connection's write lock waits for it.
// Inside a transaction, the thread's statements through the DB take part
// in it (they see its writes, and a rollback undoes them), and a nested
// transaction is a savepoint that fails alone.
TEST_F(DBTest, StatementsAndNestedTransactionsJoinTheOpenTransaction) {
  const char* insert = "INSERT INTO cameras (camera_id, friendly_name) VALUES (?, ?)";
  // The nested body uses db_->Exec, not its Conn, so it relies on the thread's open transaction
  // being joined.
  auto nested = [&](const char* id, bool fail) {
    return db_->Transaction([&](Conn&) -> Status {
      if (auto r = db_->Exec(insert, id, "x"); !r) return std::unexpected(r.error());
      if (fail) return Fail("nested failed");
      return {};
    });
  };
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    ASSERT_EQ("ok", Outcome(db_->Exec("DELETE FROM cameras")));
    Status s = db_->Transaction([&](Conn&) -> Status {
      EXPECT_EQ("ok", Outcome(nested("a", false)));
      // The savepoint of "b" is undone alone: its insert is gone and the outer transaction goes
      // on, as the "a", "c" check shows.
      EXPECT_EQ("nested failed", Outcome(nested("b", true)));
      EXPECT_EQ("ok", Outcome(db_->Exec(insert, "c", "x")));
      // Seen inside, by a query of the DB itself.
      EXPECT_THAT(Strings(*db_, "SELECT camera_id FROM cameras ORDER BY 1"), ElementsAre("a", "c"));
      if (!commit) return Fail("outer failed");
      return {};
    });
    EXPECT_EQ(commit ? "ok" : "outer failed", Outcome(s));
    if (commit) {
      EXPECT_THAT(Strings(*db_, "SELECT camera_id FROM cameras ORDER BY 1"), ElementsAre("a", "c"));
    } else {
      // A failing outer transaction also undoes the released savepoint of "a" and the plain insert
      // of "c".
      EXPECT_THAT(Strings(*db_, "SELECT COUNT(*) FROM cameras"), ElementsAre("0"));
    }
  }
  // The statements went through the transaction's own connection.
  EXPECT_EQ(1, db_->Stats().open);
}

TEST_F(DBTest, BusyWriterWaitsForTheLock) {
  sqlite3* other = nullptr;
  // This connection outside the pool takes the write lock and holds it until the helper thread
  // commits.
  ASSERT_EQ(SQLITE_OK, sqlite3_open(dir_.File("hub.db").c_str(), &other));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));

  // Without a busy timeout the same meeting fails at once, with this text.
  sqlite3* impatient = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(dir_.File("hub.db").c_str(), &impatient));
  sqlite3_extended_result_codes(impatient, 1);
  int rc = sqlite3_exec(impatient, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  EXPECT_EQ("database is locked (5) (SQLITE_BUSY)", detail::SqliteError(impatient, rc).text());
  sqlite3_close(impatient);

  // The lock is held for a known time: how long the writer waited is what
  // is measured, so this sleep stays.
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  // The insert waits on the lock until the commit about 300 ms later; the 250 ms bound leaves
  // slack for timer coarseness.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ("ok",
            Outcome(db_->Exec("INSERT INTO cameras (camera_id, friendly_name) VALUES ('c', 'C')")));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  release.join();
  sqlite3_close(other);
}

// All four leases are live at once, so the pool opens four. Releasing them at scope end keeps two
// idle and closes the rest.
TEST_F(DBTest, PoolKeepsTwoIdleConnectionsAndClosesThoseIdleTooLong) {
  {
    std::vector<Conn> leases;
    for (int i = 0; i < 4; ++i) {
      auto conn = db_->Acquire();
      ASSERT_TRUE(conn);
      leases.push_back(std::move(*conn));
    }
    EXPECT_EQ(4, db_->Stats().open);
    EXPECT_EQ(0, db_->Stats().idle);
  }
  EXPECT_EQ(2, db_->Stats().open);
  EXPECT_EQ(2, db_->Stats().idle);

  // Connections idle for long enough are closed; the next lease opens one.
  EXPECT_EQ(0, db_->CloseIdleConnections(std::chrono::hours(1)));
  EXPECT_EQ(2, db_->CloseIdleConnections(std::chrono::seconds(0)));
  EXPECT_EQ(0, db_->Stats().open);
  EXPECT_EQ(0, db_->CloseIdleConnections(std::chrono::seconds(0)));
  EXPECT_EQ("ok",
            Outcome(db_->Exec("INSERT INTO cameras (camera_id, friendly_name) VALUES ('a', 'A')")));
  // After the pool was emptied, the insert opened one connection on demand.
  EXPECT_EQ(1, db_->Stats().open);
}

// Single-row commits keep the write-ahead log small: it is checkpointed
// every 64 pages (SQLite's default lets it reach 4 MiB).
TEST_F(DBTest, WriteAheadLogStaysSmallUnderSteadyCommits) {
  ASSERT_TRUE(db_->Exec("CREATE TABLE t (v TEXT)"));
  uintmax_t largest = 0;
  // 1000 rows of 200 bytes each; the WAL size is sampled after each commit and the largest is
  // kept.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(db_->Exec("INSERT INTO t (v) VALUES (?)", std::string(200, 'x')));
    largest = std::max(largest, std::filesystem::file_size(dir_.File("hub.db-wal")));
  }
  // 512 KiB sits well under SQLite's 4 MiB default, so the bound holds only if checkpoints run
  // often.
  EXPECT_LE(largest, 512u * 1024);
}

// A file deleted under the pool fails every lease (SQLite would write into
// the unlinked file), calls the handler once, and is not created again.
TEST_F(DBTest, AFileDeletedUnderThePoolFailsEveryLease) {
  std::vector<std::string> lost;
  // The handler records each call; the count below shows it fires once for three failures.
  db_->OnFileLost([&](const Error& err) { lost.push_back(err.text()); });
  ASSERT_TRUE(db_->Exec("CREATE TABLE t (v INTEGER)"));
  // Removes the main file and both sidecars, so nothing of the database is left on disk.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(dir_.File(std::string("hub.db") + suffix));
  }
  for (int i = 0; i < 3; ++i) {
    auto r = db_->Exec("INSERT INTO t (v) VALUES (1)");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrorKind::kFileLost));
    EXPECT_EQ(r.error().text(),
              "database file " + dir_.File("hub.db") + " was deleted or replaced");
  }
  EXPECT_EQ(lost.size(), 1u);
  // None of the failed inserts created the file again.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("hub.db")));
}

TEST_F(DBTest, CloseLetsRunningQueriesFinish) {
  // The result set holds a connection open across Close.
  auto rows = db_->Query("SELECT key FROM settings ORDER BY key");
  ASSERT_TRUE(rows);
  // Close succeeds at once, without breaking the open rows.
  EXPECT_EQ("ok", Outcome(db_->Close()));

  auto after = db_->Exec("SELECT 1");
  EXPECT_EQ("sql: database is closed", Outcome(after));
  EXPECT_TRUE(after.error().Is(ErrorKind::kClosed));

  int n = 0;
  while (rows->Next() != nullptr) ++n;
  EXPECT_EQ("ok", Outcome(rows->Err()));
  EXPECT_EQ(3, n);
  // The connection that served the rows is closed when they end, not kept idle, since the pool is
  // closed.
  EXPECT_EQ(0, db_->Stats().open);
}

}  // namespace
}  // namespace corvane::db
