// The storage calls on a real database file: error kinds, duplicate samples,
// recording transitions under each policy, the camera move and the list.

#include "internal/store/store.hpp"

#include <sqlite3.h>

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/support.hpp"

namespace corvane::store {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace t = corvane::testing;

// Two policies differ in their duration, their reason and which clock times a transition.
// Sample-clock transitions take the sample's time; database-clock ones take the database's "now"
// (see TransitionsOpenAndCloseUnderEachPolicy).
constexpr RecordingPolicy kSamplePolicy{120s, "mqtt", RecordingPolicy::Clock::kSample};
constexpr RecordingPolicy kDatabasePolicy{60s, "manual", RecordingPolicy::Clock::kDatabase};

// Unlike the retention fixture, no cameras are inserted up front. Each test registers its own, and
// db_ and Sql reach the same file through separate connections.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Open(dir_.File("hub.db"));
    ASSERT_TRUE(db) << db.error().text();
    db_ = std::move(*db);
  }

  // Rows as "a|b" lines, NULL as "NULL".
  std::string Sql(const std::string& sql) { return t::Sql(dir_.File("hub.db"), sql); }

  // The friendly name is always "Cam " + id, which CameraLookups and
  // AMacAddressIsAttachedOnlyToACameraWithout expect. A nullopt MAC leaves the column NULL, while
  // "" stores an empty text.
  void Register(const std::string& id, std::optional<std::string> mac = std::nullopt) {
    Status s = InsertCamera(*db_, id, "Cam " + id, mac);
    ASSERT_TRUE(s) << s.error().text();
  }

  // A sample `age` seconds before the database's clock.
  void AddSample(const std::string& id, int age, int recording) {
    // datetime('now', …) stamps the row by SQLite's clock in its zoneless form. This is what the
    // window queries (RecentRecordingState, RecentSamples) are measured against.
    Sql("INSERT INTO status_logs (camera_id, recorded_at, recording_state) VALUES ('" + id +
        "', datetime('now', '-" + std::to_string(age) + " seconds'), " + std::to_string(recording) +
        ")");
  }

  // battery_pct is fixed at 50, which the list test expects for the camera whose sample keeps the
  // default.
  static NewSample Sample(const std::string& id, int64_t unix_seconds, int recording = 0) {
    NewSample s;
    s.camera_id = id;
    s.recorded_at = timefmt::Time::FromUnix(unix_seconds, 0);
    s.recording_state = recording;
    s.battery_pct = 50;
    return s;
  }

  // The kind's name, or "ok".
  static std::string KindOf(const Status& s) {
    // Kinds with no case here fall to "other: " plus the error text, so an unexpected failure
    // shows its message in the mismatch.
    if (s) return "ok";
    switch (s.error().kind()) {
      case ErrorKind::kUniqueViolation:
        return "unique";
      case ErrorKind::kForeignKeyViolation:
        return "foreign-key";
      case ErrorKind::kBusy:
        return "busy";
      case ErrorKind::kNoRows:
        return "no-rows";
      default:
        return "other: " + s.error().text();
    }
  }

  t::TempDir dir_;
  std::unique_ptr<db::DB> db_;
};

// The cases run in order on shared state. cam-1 already holds aa:bb; two cameras without a MAC do
// not collide on NULL; and the second sample at the same time fails only because the first one
// succeeded. The number in parentheses is the extended result code carried in the text.
TEST_F(StoreTest, ConstraintFailuresComeWithTheirKind) {
  Register("cam-1", "aa:bb");
  const struct {
    const char* what;
    std::function<Status()> call;
    const char* kind;
    const char* text;
  } cases[] = {
      {"taken id", [&] { return InsertCamera(*db_, "cam-1", "x", std::nullopt); }, "unique",
       "UNIQUE constraint failed: cameras.camera_id (1555)"},
      {"taken MAC", [&] { return InsertCamera(*db_, "cam-2", "x", "aa:bb"); }, "unique",
       "UNIQUE constraint failed: cameras.mac_address (2067)"},
      {"taken MAC on announce", [&] { return InsertAnnouncedCamera(*db_, "cam-3", "x", "aa:bb"); },
       "unique", "cameras.mac_address"},
      {"no MAC twice", [&] { return InsertCamera(*db_, "cam-4", "x", std::nullopt); }, "ok", ""},
      {"no MAC again", [&] { return InsertCamera(*db_, "cam-5", "x", std::nullopt); }, "ok", ""},
      {"sample of an unknown camera",
       [&] { return InsertSample(*db_, Sample("ghost", 1780000000)); }, "foreign-key",
       "FOREIGN KEY constraint failed (787)"},
      {"period of an unknown camera",
       [&] {
         auto r = OpenRecording(*db_, "ghost", "manual");
         // The expected error is turned into a Status so that every case in the table has one call
         // type.
         return r ? Status{} : Status(std::unexpected(r.error()));
       },
       "foreign-key", "FOREIGN KEY constraint failed"},
      {"first sample at a time", [&] { return InsertSample(*db_, Sample("cam-1", 1780000000)); },
       "ok", ""},
      {"second sample at that time",
       [&] { return InsertSample(*db_, Sample("cam-1", 1780000000)); }, "unique",
       "UNIQUE constraint failed: status_logs.camera_id, status_logs.recorded_at (2067)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Status s = c.call();
    EXPECT_EQ(KindOf(s), c.kind);
    // The text is checked as a substring, and only when the call failed; successful cases carry
    // "".
    if (!s) {
      EXPECT_THAT(s.error().text(), HasSubstr(c.text));
    }
  }
}

// A second, raw connection takes the write lock with BEGIN IMMEDIATE. db_'s insert then cannot
// write, and it returns busy once its busy timeout runs out.
TEST_F(StoreTest, ALockedDatabaseReportsBusy) {
  Register("cam-1");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.File("hub.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  Status s = InsertSample(*db_, Sample("cam-1", 1780000000));  // waits out the busy timeout
  // The lock is released and the connection closed before the expectations, so a failed check
  // cannot leave the file locked for TearDown.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(KindOf(s), "busy");
  EXPECT_THAT(s.error().text(), HasSubstr("(SQLITE_BUSY)"));
}

// A duplicate is an outcome, not an error: stored stays truthy. For "ghost" the outcome is still
// kStored, but the foreign-key failure shows up as a false stored. check_failed stays false in
// every case.
TEST_F(StoreTest, ReplayedSamplesAreReportedAsDuplicates) {
  Register("cam-1");
  Register("cam-2");
  const struct {
    const char* camera;
    int64_t at;
    SampleOutcome outcome;
    bool stored;
  } cases[] = {
      {"cam-1", 1780000000, SampleOutcome::kStored, true},
      {"cam-1", 1780000000, SampleOutcome::kDuplicate, true},  // nothing inserted, no error
      {"cam-1", 1780000001, SampleOutcome::kStored, true},
      {"cam-2", 1780000000, SampleOutcome::kStored, true},  // another camera's time
      {"ghost", 1780000000, SampleOutcome::kStored, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.camera) + " " + std::to_string(c.at));
    SampleWrite w = InsertSampleUnlessDuplicate(*db_, Sample(c.camera, c.at));
    EXPECT_EQ(w.outcome, c.outcome);
    EXPECT_FALSE(w.check_failed);
    EXPECT_EQ(static_cast<bool>(w.stored), c.stored);
  }
  // Only three rows exist: the duplicate was not inserted, and the ghost sample was refused.
  EXPECT_EQ(Sql("SELECT camera_id, COUNT(*) FROM status_logs GROUP BY camera_id"),
            "cam-1|2\ncam-2|1\n");
}

// Times come in any zone and are written in UTC: the newest sample is the
// latest instant, a replay in another zone is the same time, and stored rows
// whose text carries their own zone are read and count.
TEST_F(StoreTest, SampleTimesAreWrittenInUTC) {
  Register("cam-1");
  const int64_t at = 1780000000;
  auto inZone = [](int64_t unix_seconds, int offset) {
    return timefmt::Time::FromUnix(unix_seconds, 0, offset, "");
  };
  // One hour east of UTC: the earlier instant, whose own-zone text sorts later.
  NewSample east = Sample("cam-1", 0);
  // `east` is the instant at, named one hour east. Its local text reads an hour later than at's
  // UTC text, so if it were stored as its own-zone text it would sort after `later` and be taken
  // for the newest.
  east.recorded_at = inZone(at, 3600);
  east.battery_pct = 11;
  ASSERT_TRUE(InsertSample(*db_, east));
  NewSample later = Sample("cam-1", at + 1);
  later.battery_pct = 22;
  ASSERT_TRUE(InsertSample(*db_, later));

  // Both rows hold the UTC text of their instant, so text order and time order agree.
  EXPECT_EQ(Sql("SELECT recorded_at FROM status_logs ORDER BY id"),
            timefmt::Time::FromUnix(at, 0).DBText() + "\n" +
                timefmt::Time::FromUnix(at + 1, 0).DBText() + "\n");
  auto newest = NewestSample(*db_, "cam-1");
  ASSERT_TRUE(newest) << newest.error().text();
  // Battery 22 comes from `later`, the latest instant, not from the row whose local text read
  // later.
  EXPECT_EQ(newest->battery_pct, 22);
  auto list = LatestStatusPerCamera(*db_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->cameras.size(), 1u);
  EXPECT_EQ(list->cameras[0].battery_pct, 22);

  // A row from before, in its own zone (UTC-5), is read and still counts as
  // a replay of the same time in that zone or any other.
  const timefmt::Time legacy = inZone(at + 2, -5 * 3600);
  // Written with raw SQL, bypassing the UTC conversion, so this row's text keeps its own -0500
  // zone.
  Sql("INSERT INTO status_logs (camera_id, recorded_at, battery_pct) VALUES ('cam-1', '" +
      legacy.DBText() + "', 33)");
  // at in -0100 is the same instant as the first row; at+1 in UTC matches `later`; legacy matches
  // the raw row; only at+3 is new. Duplicates are found by instant, not by text.
  const struct {
    const char* name;
    timefmt::Time time;
    SampleOutcome outcome;
  } cases[] = {
      {"stored in UTC, replayed in another zone", inZone(at, -3600), SampleOutcome::kDuplicate},
      {"stored in UTC, replayed in UTC", timefmt::Time::FromUnix(at + 1, 0),
       SampleOutcome::kDuplicate},
      {"stored in its own zone, replayed in it", legacy, SampleOutcome::kDuplicate},
      {"a new time", inZone(at + 3, 3600), SampleOutcome::kStored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewSample s = Sample("cam-1", 0);
    s.recorded_at = c.time;
    SampleWrite w = InsertSampleUnlessDuplicate(*db_, s);
    EXPECT_FALSE(w.check_failed);
    EXPECT_EQ(w.outcome, c.outcome);
    // stored is truthy for duplicates too, because skipping a duplicate is not a failure.
    EXPECT_TRUE(w.stored);
  }
  newest = NewestSample(*db_, "cam-1");
  ASSERT_TRUE(newest);
  // at+3 is newer than the legacy at+2 row even though the texts differ in zone.
  EXPECT_TRUE(newest->recorded_at.SameInstant(inZone(at + 3, 0)));

  // A transition timed by a sample in another zone is written in UTC too.
  ASSERT_TRUE(
      ApplyRecordingTransition(*db_, "cam-1", 0, 1, kSamplePolicy, inZone(at + 3, 3600)).written);
  // The period opened under the sample clock takes the sample's instant, converted to UTC text.
  EXPECT_EQ(Sql("SELECT started_at FROM recording_events"),
            timefmt::Time::FromUnix(at + 3, 0).DBText() + "\n");
}

// Ages are counted back from the database clock. "old" has only a 200 s sample; "mid" has state 1
// at 90 s and state 0 at 300 s. A 120 s window sees only mid's 90 s row. A 60 s window sees
// nothing. A 600 s window sees both and returns the newer state, 1. A camera with no samples gives
// nullopt, not an error.
TEST_F(StoreTest, RecentRecordingStateLooksOnlyInsideTheWindow) {
  Register("old");
  Register("mid");
  Register("none");
  AddSample("old", 200, 1);
  AddSample("mid", 90, 1);
  AddSample("mid", 300, 0);
  const struct {
    const char* camera;
    std::chrono::seconds window;
    std::optional<int64_t> want;
  } cases[] = {
      {"old", 120s, std::nullopt},  {"mid", 120s, 1},
      {"mid", 60s, std::nullopt},   {"mid", 600s, 1},  // the newest one in the window
      {"none", 120s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.camera) + " " + std::to_string(c.window.count()));
    auto got = RecentRecordingState(*db_, c.camera, c.window);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

// Each case starts a new camera with two open periods on 2026-01-01 (10:00 mqtt, 11:00 manual). A
// 0→1 change opens a period with the policy's reason. A 1→0 change closes only the newest open one
// (11:00), stamped with `at` or with the database's now. An unknown or unchanged state gives kNone
// and touches nothing, yet written is still true.
TEST_F(StoreTest, TransitionsOpenAndCloseUnderEachPolicy) {
  const timefmt::Time at = timefmt::Time::FromUnix(1780000000, 0);  // 2026-05-28 20:26:40 UTC
  const std::string at_text = at.DBText();
  const struct {
    const char* what;
    const RecordingPolicy* policy;
    std::optional<int64_t> previous;
    int64_t current;
    Transition::Kind kind;
    // recording_events after, "reason|started_at|stopped_at" with the
    // database clock as "now"; two periods stand open before: 10:00 (mqtt)
    // and 11:00 (manual).
    std::string want;
  } cases[] = {
      {"no previous state", &kSamplePolicy, std::nullopt, 1, Transition::kNone,
       "mqtt|10:00|NULL\nmanual|11:00|NULL\n"},
      {"no change", &kSamplePolicy, 1, 1, Transition::kNone,
       "mqtt|10:00|NULL\nmanual|11:00|NULL\n"},
      {"start by sample", &kSamplePolicy, 0, 1, Transition::kOpened,
       "mqtt|10:00|NULL\nmanual|11:00|NULL\nmqtt|" + at_text + "|NULL\n"},
      {"stop by sample closes the newest", &kSamplePolicy, 1, 0, Transition::kClosed,
       "mqtt|10:00|NULL\nmanual|11:00|" + at_text + "\n"},
      {"start by database", &kDatabasePolicy, 0, 1, Transition::kOpened,
       "mqtt|10:00|NULL\nmanual|11:00|NULL\nmanual|now|NULL\n"},
      {"stop by database", &kDatabasePolicy, 1, 0, Transition::kClosed,
       "mqtt|10:00|NULL\nmanual|11:00|now\n"},
  };
  // A fresh camera per case keeps each case from seeing the periods opened or closed by the one
  // before.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "cam-" + std::to_string(++n);
    Register(id);
    Sql("INSERT INTO recording_events (camera_id, started_at, reason) VALUES ('" + id +
        "', '2026-01-01 10:00:00', 'mqtt'), ('" + id + "', '2026-01-01 11:00:00', 'manual')");
    Transition tr = ApplyRecordingTransition(*db_, id, c.previous, c.current, *c.policy, at);
    EXPECT_EQ(tr.kind, c.kind);
    EXPECT_TRUE(tr.written);
    // Database-clock times are shown as "now" when within 5 s of it.
    EXPECT_EQ(Sql("SELECT reason, "
                  "CASE WHEN started_at LIKE '2026-01-01 %' THEN substr(started_at, 12, 5) "
                  "WHEN abs(strftime('%s', started_at) - strftime('%s', 'now')) < 5 THEN 'now' "
                  "ELSE started_at END, "
                  "CASE WHEN stopped_at IS NULL THEN 'NULL' "
                  "WHEN abs(strftime('%s', stopped_at) - strftime('%s', 'now')) < 5 THEN 'now' "
                  "ELSE stopped_at END "
                  "FROM recording_events WHERE camera_id = '" +
                  id + "' ORDER BY id"),
              c.want);
  }
}

TEST_F(StoreTest, ManualStopClosesEveryOpenPeriod) {
  Register("cam-1");
  ASSERT_TRUE(OpenRecording(*db_, "cam-1", "mqtt"));
  ASSERT_TRUE(OpenRecording(*db_, "cam-1", "manual"));
  // Every open period of the camera is closed, whatever its reason, and each takes the reason
  // passed here. That is why both rows read "manual" afterwards.
  auto closed = CloseAllRecordings(*db_, "cam-1", "manual");
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, 2);
  EXPECT_EQ(Sql("SELECT reason, stopped_at IS NOT NULL FROM recording_events"),
            "manual|1\nmanual|1\n");
  // With nothing left open, closing the newest period changes 0 rows rather than failing.
  EXPECT_EQ(CloseNewestRecording(*db_, "cam-1").value_or(-1), 0);
}

// The cases share state in order. busy → busy-2 goes to an unused id, carrying 2 samples, 1 period
// and the MAC. free → other is refused because other is a camera with a MAC of its own, so free
// keeps everything. free → bare merges into a camera without a MAC: free's one sample clashes with
// bare's sample at the same time and is dropped, giving 0 samples moved.
TEST_F(StoreTest, MovingACameraTakesItsHistoryAlong) {
  ASSERT_TRUE(InsertAnnouncedCamera(*db_, "busy", "Busy", "mac-busy"));
  ASSERT_TRUE(InsertSample(*db_, Sample("busy", 1780000000)));
  ASSERT_TRUE(InsertSample(*db_, Sample("busy", 1780000060)));
  ASSERT_TRUE(OpenRecording(*db_, "busy", "mqtt"));
  ASSERT_TRUE(InsertAnnouncedCamera(*db_, "free", "Free", "mac-free"));
  ASSERT_TRUE(InsertSample(*db_, Sample("free", 1780000000)));
  ASSERT_TRUE(InsertAnnouncedCamera(*db_, "other", "Other", "mac-other"));
  Register("bare");  // registered without a MAC address, with a sample of its own
  ASSERT_TRUE(InsertSample(*db_, Sample("bare", 1780000000)));
  ASSERT_TRUE(InsertSample(*db_, Sample("bare", 1780000120)));

  const struct {
    const char* from;
    const char* to;
    const char* mac;
    bool moved;
    int64_t samples, periods;
    const char* holder_after;
  } cases[] = {
      {"busy", "busy-2", "mac-busy", true, 2, 1, "busy-2"},
      {"free", "other", "mac-free", false, 0, 0, "free"},  // the new id is another camera's
      // Merged into the bare row; the sample at a time it already has is dropped.
      {"free", "bare", "mac-free", true, 0, 0, "bare"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    auto move = MoveCamera(*db_, c.from, c.to, "Moved", c.mac);
    ASSERT_TRUE(move) << move.error().text();
    EXPECT_EQ(move->moved, c.moved);
    EXPECT_EQ(move->samples, c.samples);
    EXPECT_EQ(move->periods, c.periods);
    auto holder = FindCameraByMac(*db_, c.mac);
    ASSERT_TRUE(holder) << holder.error().text();
    EXPECT_EQ(*holder, c.holder_after);
  }
  // The old ids busy and free are gone; the merged row took the name "Moved" and mac-free.
  EXPECT_EQ(Sql("SELECT camera_id, friendly_name, mac_address FROM cameras ORDER BY camera_id"),
            "bare|Moved|mac-free\nbusy-2|Moved|mac-busy\nother|Other|mac-other\n");
  // bare keeps only its own two samples, and busy-2 has the two moved from busy.
  EXPECT_EQ(Sql("SELECT camera_id, COUNT(*) FROM status_logs GROUP BY camera_id ORDER BY 1"),
            "bare|2\nbusy-2|2\n");
  EXPECT_EQ(Sql("SELECT camera_id, stopped_at IS NULL FROM recording_events"), "busy-2|1\n");
}

// A failure half-way leaves everything as it was.
TEST_F(StoreTest, MovingACameraThatFailsChangesNothing) {
  ASSERT_TRUE(InsertAnnouncedCamera(*db_, "locked", "Locked", "mac-locked"));
  ASSERT_TRUE(InsertSample(*db_, Sample("locked", 1780000000)));
  Sql("CREATE TRIGGER keep_locked BEFORE DELETE ON cameras WHEN old.camera_id = 'locked' "
      "BEGIN SELECT RAISE(ABORT, 'the camera is locked'); END;");
  auto move = MoveCamera(*db_, "locked", "locked-2", "Moved", "mac-locked");
  ASSERT_FALSE(move);
  // The error text is the trigger's message wrapped as "constraint failed: … (code)".
  EXPECT_EQ(move.error().text(), "constraint failed: the camera is locked (1811)");
  EXPECT_EQ(Sql("SELECT camera_id, mac_address FROM cameras"), "locked|mac-locked\n");
  EXPECT_EQ(Sql("SELECT camera_id FROM status_logs"), "locked\n");
}

// "done" had its only period closed, so deleting it removes 1 sample and 1 period. A second delete
// of it reports kUnknown. "rolling" still has an open period, so its delete reports kRecording and
// removes nothing; the final queries confirm only rolling's rows remain.
TEST_F(StoreTest, DeletingACameraTakesItsHistoryUnlessItRecords) {
  Register("done");
  ASSERT_TRUE(InsertSample(*db_, Sample("done", 1780000000)));
  ASSERT_TRUE(OpenRecording(*db_, "done", "mqtt"));
  ASSERT_TRUE(CloseAllRecordings(*db_, "done", "manual"));
  Register("rolling");
  ASSERT_TRUE(InsertSample(*db_, Sample("rolling", 1780000000)));
  ASSERT_TRUE(OpenRecording(*db_, "rolling", "mqtt"));

  const struct {
    const char* id;
    CameraRemoval::Outcome outcome;
    int64_t samples, periods;
  } cases[] = {
      {"done", CameraRemoval::kRemoved, 1, 1},
      {"done", CameraRemoval::kUnknown, 0, 0},
      {"rolling", CameraRemoval::kRecording, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto removal = DeleteCamera(*db_, c.id);
    ASSERT_TRUE(removal) << removal.error().text();
    EXPECT_EQ(removal->outcome, c.outcome);
    EXPECT_EQ(removal->samples, c.samples);
    EXPECT_EQ(removal->periods, c.periods);
  }
  EXPECT_EQ(Sql("SELECT camera_id FROM cameras"), "rolling\n");
  EXPECT_EQ(Sql("SELECT camera_id FROM status_logs"), "rolling\n");
  EXPECT_EQ(Sql("SELECT camera_id FROM recording_events"), "rolling\n");
}

// NullMac decides how a NULL MAC is read: kAbsent gives nullopt, kEmpty gives "". A stored MAC
// reads the same either way. An unknown id is a kNoRows error, not an empty camera.
TEST_F(StoreTest, CameraLookups) {
  Register("no-mac");
  Register("mac", "aa:bb");
  const struct {
    const char* id;
    NullMac null_mac;
    std::optional<std::string> want_mac;
  } cases[] = {
      {"no-mac", NullMac::kAbsent, std::nullopt},
      {"no-mac", NullMac::kEmpty, ""},
      {"mac", NullMac::kAbsent, "aa:bb"},
      {"mac", NullMac::kEmpty, "aa:bb"},
  };
  for (const auto& c : cases) {
    auto cam = getCamera(*db_, c.id, c.null_mac);
    ASSERT_TRUE(cam) << cam.error().text();
    EXPECT_EQ(cam->mac_address, c.want_mac) << c.id;
    EXPECT_EQ(cam->friendly_name, std::string("Cam ") + c.id);
  }
  EXPECT_TRUE(getCamera(*db_, "ghost", NullMac::kEmpty).error().Is(ErrorKind::kNoRows));
  EXPECT_TRUE(FindCameraByMac(*db_, "cc:dd").error().Is(ErrorKind::kNoRows));
  EXPECT_EQ(CameraExists(*db_, "mac").value_or(false), true);
  EXPECT_EQ(CameraExists(*db_, "ghost").value_or(true), false);
  // RenameCamera returns the number of rows changed: 1 for a known id, 0 for an unknown one.
  EXPECT_EQ(RenameCamera(*db_, "mac", "Renamed").value_or(-1), 1);
  EXPECT_EQ(RenameCamera(*db_, "ghost", "Renamed").value_or(-1), 0);
  EXPECT_EQ(getCamera(*db_, "mac", NullMac::kAbsent)->friendly_name, "Renamed");
}

// A MAC is attached only where the column is NULL. An empty text counts as present, so "empty-mac"
// changes 0 rows. Taking aa:bb, held by "mac", is a unique violation. After cc:01 is attached, a
// second attach changes 0 rows. The friendly name changes only on a successful attach.
TEST_F(StoreTest, AMacAddressIsAttachedOnlyToACameraWithout) {
  Register("no-mac");
  Register("empty-mac", "");
  Register("mac", "aa:bb");
  const struct {
    const char* id;
    const char* mac;
    std::string result;  // rows changed, or the error's kind
  } cases[] = {
      {"ghost", "cc:01", "0"},       {"mac", "cc:01", "0"},  // has one already
      {"empty-mac", "cc:01", "0"},                           // an empty text is a MAC address
      {"no-mac", "aa:bb", "unique"}, {"no-mac", "cc:01", "1"},
      {"no-mac", "cc:02", "0"},  // attached once only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.mac);
    auto r = AttachMacAddress(*db_, c.id, "Attached", c.mac);
    // Each case prints the rows changed on success, or the error kind through KindOf.
    EXPECT_EQ(r ? std::to_string(*r) : KindOf(Status(std::unexpected(r.error()))), c.result);
  }
  EXPECT_EQ(Sql("SELECT camera_id, friendly_name, mac_address FROM cameras ORDER BY camera_id"),
            "empty-mac|Cam empty-mac|\nmac|Cam mac|aa:bb\nno-mac|Attached|cc:01\n");
}

// The list includes a camera with no samples and is ordered by camera_id in binary order, so
// "A-one" comes before "a-two" and "b-none". a-two shows the values of its later sample (battery
// 77, recording, online).
TEST_F(StoreTest, ListGivesEachCameraItsNewestSample) {
  Register("b-none");
  Register("a-two");
  Register("A-one");
  ASSERT_TRUE(InsertSample(*db_, Sample("a-two", 1780000000, 0)));
  NewSample newest = Sample("a-two", 1780000100, 1);
  newest.battery_pct = 77;
  newest.online = 1;
  ASSERT_TRUE(InsertSample(*db_, newest));
  NewSample only = Sample("A-one", 1770000000, 0);
  only.mode = "video";
  ASSERT_TRUE(InsertSample(*db_, only));

  auto list = LatestStatusPerCamera(*db_);
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_TRUE(list->unreadable.empty());
  EXPECT_FALSE(list->cut_short);
  std::string got;
  for (const auto& c : list->cameras) {
    got += c.camera_id + " battery=" + (c.battery_pct ? std::to_string(*c.battery_pct) : "null") +
           " recording=" + (c.recording ? "1" : "0") + " online=" + (c.online ? "1" : "0") +
           " mode=" + c.mode + " seen=" + c.last_seen.RFC3339() + "\n";
  }
  // A camera with no sample gets a null battery, false flags, an empty mode and the zero Time,
  // which prints as 0001-01-01T00:00:00Z.
  EXPECT_EQ(got,
            "A-one battery=50 recording=0 online=0 mode=video seen=2026-02-02T02:40:00Z\n"
            "a-two battery=77 recording=1 online=1 mode= seen=2026-05-28T20:28:20Z\n"
            "b-none battery=null recording=0 online=0 mode= seen=0001-01-01T00:00:00Z\n");
}

// Five samples lie 60–300 s back, plus one 25 h back. A limit of 3 returns the three newest,
// newest first. Without a limit 5 come back, leaving out the 25-hour-old one.
TEST_F(StoreTest, DetailReadsNewestSampleAndRecentHistory) {
  Register("cam-1");
  Register("empty");
  for (int i = 0; i < 5; ++i) AddSample("cam-1", 60 + i * 60, 0);
  AddSample("cam-1", 25 * 3600, 0);  // outside the day
  auto history = RecentSamples(*db_, "cam-1", 3);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 3u);
  EXPECT_TRUE((*history)[0].recorded_at.After((*history)[1].recorded_at));
  EXPECT_EQ(RecentSamples(*db_, "cam-1")->size(), 5u);
  auto newest = NewestSample(*db_, "cam-1");
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->recorded_at.RFC3339(), (*history)[0].recorded_at.RFC3339());
  // For a camera without samples, NewestSample is a kNoRows error while RecentSamples succeeds
  // with an empty list.
  EXPECT_TRUE(NewestSample(*db_, "empty").error().Is(ErrorKind::kNoRows));
  EXPECT_TRUE(RecentSamples(*db_, "empty")->empty());
}

// A span from a time on compares instants: a row stored in its own zone
// counts by the time it names, not by its text, and keeps its place in the
// text order.
TEST_F(StoreTest, SamplesSinceComparesInstants) {
  Register("cam-1");
  Register("cam-2");
  const int64_t at = 1780000000;
  auto inZone = [](int64_t unix_seconds, int offset) {
    return timefmt::Time::FromUnix(unix_seconds, 0, offset, "");
  };
  const struct {
    std::string text;
    int battery;
  } rows[] = {
      {timefmt::Time::FromUnix(at - 3600, 0).DBText(), 1},  // before
      {inZone(at + 60, -5 * 3600).DBText(), 2},             // after; its text sorts before
      {inZone(at - 60, 5 * 3600).DBText(), 3},              // before; its text sorts after
      {inZone(at + 120, -24 * 3600).DBText(), 4},           // the widest offset a time can carry
      {timefmt::Time::FromUnix(at, 0).DBText(), 5},         // at the very time
      {timefmt::Time::FromUnix(at + 30, 0).DateTimeText(), 6},  // the column default's form
  };
  for (const auto& r : rows) {
    Sql("INSERT INTO status_logs (camera_id, recorded_at, battery_pct) VALUES ('cam-1', '" +
        r.text + "', " + std::to_string(r.battery) + ")");
  }
  Sql("INSERT INTO status_logs (camera_id, recorded_at, battery_pct) VALUES ('cam-2', '" +
      timefmt::Time::FromUnix(at + 10, 0).DBText() + "', 9)");

  // Joins the returned batteries in result order (-1 where there is none), or yields the error
  // text so a failure shows in the mismatch.
  auto batteries = [&](const timefmt::Time& since, int limit) {
    auto got = SamplesSince(*db_, "cam-1", since, limit);
    if (!got) return got.error().text();
    std::string out;
    for (const auto& s : *got)
      out += (out.empty() ? "" : " ") + std::to_string(s.battery_pct.value_or(-1));
    return out;
  };
  const struct {
    timefmt::Time since;
    int limit;
    const char* want;
  } cases[] = {
      {timefmt::Time::FromUnix(at, 0), 100, "6 5 2 4"},
      {inZone(at, 2 * 3600), 100, "6 5 2 4"},  // the same instant named in another zone
      {timefmt::Time::FromUnix(at, 0), 2, "6 5"},
      {timefmt::Time::FromUnix(at, 1), 100, "6 2 4"},
      {timefmt::Time::FromUnix(at - 7200, 0), 100, "3 6 5 1 2 4"},
      {timefmt::Time::FromUnix(at + 3600, 0), 100, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since.RFC3339() + " limit " + std::to_string(c.limit));
    EXPECT_EQ(batteries(c.since, c.limit), c.want);
  }
}

}  // namespace
}  // namespace corvane::store
