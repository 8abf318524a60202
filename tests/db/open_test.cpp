// Opening the database file: folder creation, write-ahead logging, the
// migration runner and its log, and how failures leave the file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "internal/db/db.hpp"
#include "internal/db/migrate.hpp"
#include "tests/db/test_support.hpp"

namespace corvane::db {
namespace {

using testing::CaptureLog;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Outcome;
using testing::Strings;
using testing::TempDir;

// Takes a database back to before the take tables (migration 3) and the
// alerts after them (migration 4).
constexpr const char* kUndoTakes =
    "DROP TABLE alerts; DELETE FROM schema_version WHERE version = 4; "
    "DROP TABLE take_camera_events; DROP TABLE take_cameras; DROP TABLE takes; "
    "DELETE FROM schema_version WHERE version = 3";

// gtest builds a new fixture for each test, so every test gets its own dir_ and starts with no
// database file unless it opens one itself.
class OpenTest : public ::testing::Test {
 protected:
  // Opens path with the service log caught into log_.
  Result<std::unique_ptr<DB>> OpenLogged(const std::string& path) {
    // db starts as a failed result reading "not run", so a caller sees a failure, not a success,
    // if the lambda never ran.
    Result<std::unique_ptr<DB>> db = Fail("not run");
    // The lambda writes into db by reference. log_ is assigned, not appended, so after each call
    // it holds only that Open's lines, which lets the case loops below check each case alone.
    log_ = CaptureLog([&] { db = Open(path); });
    return db;
  }

  TempDir dir_;
  std::vector<std::string> log_;
};

TEST_F(OpenTest, FreshFileGetsFolderSchemaAndLog) {
  // Neither nested folder exists yet, so this passes only if Open creates both.
  const std::string path = dir_.File("data/nested/hub.db");
  auto db = OpenLogged(path);
  ASSERT_TRUE(db) << db.error().text();

  struct stat st {};
  ASSERT_EQ(0, ::stat(dir_.File("data/nested").c_str(), &st));
  // st_mode also carries file-type bits, so it is masked to the permission bits before comparing.
  EXPECT_EQ(0755u, st.st_mode & 0777);
  // In WAL mode SQLite keeps "-wal" and "-shm" files beside the database while a connection is
  // open, so all three names should exist.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_TRUE(std::filesystem::exists(path + suffix)) << path + suffix;
  }
  // Each migration logs a start and an end line, and one closing line follows them all; a fresh
  // file runs migrations 1 to 4 in order.
  EXPECT_THAT(log_, ElementsAre("Running migration 1 for " + path + "...", "Migration 1 complete",
                                "Running migration 2 for " + path + "...", "Migration 2 complete",
                                "Running migration 3 for " + path + "...", "Migration 3 complete",
                                "Running migration 4 for " + path + "...", "Migration 4 complete",
                                "Migrations complete"));
  EXPECT_THAT(Strings(**db, "PRAGMA journal_mode"), ElementsAre("wal"));
  EXPECT_THAT(Strings(**db, "SELECT version FROM schema_version ORDER BY version"),
              ElementsAre("1", "2", "3", "4"));
  // ORDER BY rowid lists the seed rows in insertion order rather than by key.
  EXPECT_THAT(
      Strings(**db, "SELECT key || '=' || value FROM settings ORDER BY rowid"),
      ElementsAre("poll_interval_sec=30", "low_battery_threshold=15", "low_storage_alert_sec=300"));
  // Excluding names starting with sqlite_ drops SQLite's internal objects, leaving only what the
  // migrations created.
  EXPECT_THAT(
      Strings(**db,
              "SELECT type || ' ' || name FROM sqlite_master "
              "WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name"),
      ElementsAre("index idx_alerts_active", "index idx_alerts_camera", "index idx_cameras_mac",
                  "index idx_recording_events_camera_time", "index idx_status_logs_camera_time",
                  "index idx_status_logs_unique_entry", "index idx_take_camera_events_take",
                  "table alerts", "table cameras", "table recording_events", "table schema_version",
                  "table settings", "table status_logs", "table take_camera_events",
                  "table take_cameras", "table takes"));
}

TEST_F(OpenTest, SecondOpenRunsNothing) {
  const std::string path = dir_.File("hub.db");
  // The returned handle is a temporary destroyed at the end of this statement, so the database is
  // closed before the logged reopen.
  ASSERT_TRUE(Open(path));  // closed again at once

  auto db = OpenLogged(path);
  ASSERT_TRUE(db) << db.error().text();
  // An empty log shows no migration ran again; the settings count of 3 shows the seed rows were
  // not inserted twice.
  EXPECT_THAT(log_, IsEmpty());
  EXPECT_THAT(Strings(**db, "SELECT COUNT(*) FROM settings"), ElementsAre("3"));
  EXPECT_THAT(Strings(**db, "SELECT version FROM schema_version ORDER BY version"),
              ElementsAre("1", "2", "3", "4"));
}

// A database in use before takes existed: the take tables are added and
// nothing stored before is touched.
TEST_F(OpenTest, VersionTwoDatabaseWithDataGetsTheTakeTables) {
  const std::string path = dir_.File("hub.db");
  {
    auto db = Open(path);
    ASSERT_TRUE(db);
    // Drops the alerts and take tables and their version rows, leaving a version 2 schema while
    // this scope's handle stays open.
    ASSERT_EQ("ok", testing::RawExec(path, kUndoTakes));
    // Rows stored at version 2 that migrations 3 and 4 must leave untouched.
    for (const char* sql : {
             "INSERT INTO cameras (camera_id, friendly_name) VALUES ('cam-1', 'Front')",
             "INSERT INTO recording_events (camera_id, started_at, reason) "
             "VALUES ('cam-1', '2026-06-06T12:00:00Z', 'manual')",
         }) {
      ASSERT_EQ("ok", Outcome((*db)->Exec(sql))) << sql;
    }
  }
  auto db = OpenLogged(path);
  ASSERT_TRUE(db) << db.error().text();
  // Only the versions missing from schema_version run, in ascending order.
  EXPECT_THAT(log_, ElementsAre("Running migration 3 for " + path + "...", "Migration 3 complete",
                                "Running migration 4 for " + path + "...", "Migration 4 complete",
                                "Migrations complete"));
  EXPECT_THAT(Strings(**db, "SELECT camera_id || ' ' || reason FROM recording_events"),
              ElementsAre("cam-1 manual"));
  EXPECT_THAT(Strings(**db, "SELECT friendly_name FROM cameras"), ElementsAre("Front"));
  // This insert succeeding shows migration 3 made the takes table again; its first id is 1 because
  // the table is new.
  ASSERT_EQ("ok", Outcome((*db)->Exec("INSERT INTO takes (name, state, started_at) "
                                      "VALUES ('Take 1', 'running', '2026-06-06T12:00:00Z')")));
  EXPECT_THAT(Strings(**db, "SELECT id || ' ' || name FROM takes"), ElementsAre("1 Take 1"));
}

TEST_F(OpenTest, VersionOneDatabaseGetsOnlyTheLaterMigrations) {
  const std::string path = dir_.File("hub.db");
  {
    auto db = Open(path);
    ASSERT_TRUE(db);
    // The unique index and the version 2 row are removed as well, so migration 2 must run again
    // and recreate the index.
    ASSERT_EQ("ok", Outcome((*db)->Exec("DROP INDEX idx_status_logs_unique_entry")));
    ASSERT_EQ("ok", testing::RawExec(path, kUndoTakes));
    // Only row 2 is still left to delete here, since kUndoTakes already removed rows 3 and 4.
    ASSERT_EQ("ok", Outcome((*db)->Exec("DELETE FROM schema_version WHERE version >= 2")));
  }
  auto db = OpenLogged(path);
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_THAT(log_, ElementsAre("Running migration 2 for " + path + "...", "Migration 2 complete",
                                "Running migration 3 for " + path + "...", "Migration 3 complete",
                                "Running migration 4 for " + path + "...", "Migration 4 complete",
                                "Migrations complete"));
  EXPECT_THAT(
      Strings(**db, "SELECT name FROM sqlite_master WHERE name = 'idx_status_logs_unique_entry'"),
      ElementsAre("idx_status_logs_unique_entry"));
  // Still 3 settings, because migration 1, which inserts them, is not rerun.
  EXPECT_THAT(Strings(**db, "SELECT COUNT(*) FROM settings"), ElementsAre("3"));
}

TEST_F(OpenTest, OpenFailures) {
  // SQLite treats an empty file as a new database, so the file is filled with non-header bytes to
  // force the "not a database" error.
  std::ofstream(dir_.File("notes.txt")) << std::string(4096, 'x');
  const struct {
    const char* name;
    std::string path;
    std::string want;
  } cases[] = {
      {"not a database", dir_.File("notes.txt"), "file is not a database (26)"},
      {"folder under a file", dir_.File("notes.txt/hub.db"),
       "mkdir " + dir_.File("notes.txt") + ": not a directory"},
      {"folder as file", dir_.path(), "unable to open database file (14)"},
  };
  // Every case expects its error text and an empty log, so these failures must happen before any
  // migration starts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = OpenLogged(c.path);
    EXPECT_EQ(c.want, Outcome(db));
    EXPECT_THAT(log_, IsEmpty());
  }
}

// A migration and its schema_version row commit together, so a failure
// leaves no half-applied schema behind and the next start can succeed.
TEST_F(OpenTest, FailedMigrationLeavesNothingBehind) {
  // All cases share this path; each one removes the file first and builds its own starting state.
  const std::string path = dir_.File("hub.db");
  const struct {
    const char* name;
    std::function<void()> setup;
    std::string want;
    std::vector<std::string> tables_after;  // user tables left behind
    std::string repair;                     // after which Open succeeds
  } cases[] = {
      {"seed rows already stored",
       [&] {
         // A settings table that already holds poll_interval_sec makes migration 1's seed insert
         // hit the primary key.
         ASSERT_EQ("ok",
                   testing::RawExec(
                       path,
                       "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, "
                       "updated_at DATETIME NOT NULL DEFAULT (datetime('now')));"
                       "INSERT INTO settings (key, value) VALUES ('poll_interval_sec', '30');"));
       },
       "migration 1: constraint failed: UNIQUE constraint failed: settings.key (1555)",
       {"schema_version", "settings"},
       "DELETE FROM settings"},
      {"version row refused",
       [&] {
         // The trigger aborts each insert into schema_version. Migration 1's statements then
         // succeed but recording it fails, and only schema_version remains, so the migration's
         // tables were undone with it.
         ASSERT_EQ("ok",
                   testing::RawExec(path,
                                    "CREATE TABLE schema_version (version INTEGER PRIMARY KEY);"
                                    "CREATE TRIGGER refuse BEFORE INSERT ON schema_version "
                                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
       },
       "record migration 1: constraint failed: refused (1811)",
       {"schema_version"},
       "DROP TRIGGER refuse"},
      {"duplicate samples before the unique index",
       [&] {
         // Starts fully migrated, then undoes migrations 2 to 4 and stores two status rows with
         // the same camera and time, which migration 2's unique index cannot accept.
         ASSERT_TRUE(Open(path));
         ASSERT_EQ(
             "ok",
             testing::RawExec(
                 path, std::string("DROP INDEX idx_status_logs_unique_entry;") + kUndoTakes +
                           ";DELETE FROM schema_version WHERE version = 2;"
                           "INSERT INTO cameras (camera_id, friendly_name) VALUES ('c1', 'One');"
                           "INSERT INTO status_logs (camera_id, recorded_at) VALUES "
                           "('c1', '2026-06-06 12:00:00'), ('c1', '2026-06-06 12:00:00');"));
       },
       "migration 2: constraint failed: UNIQUE constraint failed: status_logs.camera_id, "
       "status_logs.recorded_at (2067)",
       {"cameras", "recording_events", "schema_version", "settings", "status_logs"},
       "DELETE FROM status_logs WHERE id = 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    c.setup();

    // Only the error text is checked here; the captured log is ignored.
    EXPECT_EQ(c.want, Outcome(OpenLogged(path)));
    std::string tables;
    // The expected names are joined with commas to match group_concat over the sorted table names.
    for (const std::string& t : c.tables_after) tables += (tables.empty() ? "" : ",") + t;
    EXPECT_EQ(tables, testing::RawQuery(
                          path,
                          "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master "
                          "WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name)"));

    // After the repair, a plain Open must reach version 4, showing the failed attempt left the
    // file able to migrate.
    ASSERT_EQ("ok", testing::RawExec(path, c.repair));
    auto db = Open(path);
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_THAT(Strings(**db, "SELECT version FROM schema_version ORDER BY version"),
                ElementsAre("1", "2", "3", "4"));
  }
}

TEST_F(OpenTest, MigrateRunsStatementsInOrderUntilTheFirstFailure) {
  auto db = Open(dir_.File("hub.db"));
  ASSERT_TRUE(db);
  // Migrate runs on a leased connection, not on the DB.
  auto conn = (*db)->Acquire();
  ASSERT_TRUE(conn);
  EXPECT_EQ("ok",
            Outcome(Migrate(
                *conn, "-- scratch\nCREATE TABLE t (x INTEGER);;\n\nINSERT INTO t VALUES (1);  ")));
  // The error is the one from BOGUS, so the statements before it ran and the one after did not.
  EXPECT_EQ("SQL logic error: near \"BOGUS\": syntax error (1)",
            Outcome(Migrate(*conn, "INSERT INTO t VALUES (2); BOGUS; INSERT INTO t VALUES (3);")));
  // "1" comes from the first script and "2" from the insert before BOGUS; that row stays even
  // though its Migrate call failed, and 3 is never inserted.
  EXPECT_THAT(Strings(**db, "SELECT x FROM t ORDER BY x"), ElementsAre("1", "2"));
}

}  // namespace
}  // namespace corvane::db
