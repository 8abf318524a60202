#pragma once
// The hub's storage of cameras, status samples, recording periods and takes:
// every statement about their tables lives behind the calls below.
//
// Each call runs its statements on a connection leased for the call; unless a
// call says otherwise, every statement commits on its own. Failures carry
// SQLite's error text unchanged (see internal/db/db.hpp) and its kind:
// ErrorKind::kUniqueViolation for a taken camera id, MAC address or sample
// time, kForeignKeyViolation for a row that refers to an unknown camera,
// kBusy when the database stayed locked, kNoRows where a call says so.
//
// Thread safety: every call is safe from any thread; the DB serialises writes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/db/db.hpp"
#include "internal/errors/error.hpp"
#include "internal/timefmt/time.hpp"
#include "pkg/models/camera.hpp"

namespace corvane::store {

// ---------------------------------------------------------------- cameras

// How a NULL mac_address column is read into models::Camera::mac_address.
enum class NullMac {
  kAbsent,  // left empty: the camera's JSON has no "mac_address"
  kEmpty,   // read as "" (present): what the event stream's payloads carry
};

// One registry row. Fails with kind kNoRows when there is no such camera.
[[nodiscard]] Result<models::Camera> getCamera(db::DB& db, std::string_view camera_id,
                                               NullMac null_mac);

// Whether a camera with this id is registered.
[[nodiscard]] Result<bool> CameraExists(db::DB& db, std::string_view camera_id);

// Every registered camera's id, in byte order.
[[nodiscard]] Result<std::vector<std::string>> CameraIDs(db::DB& db);

// The id of the camera that holds `mac_address`; kNoRows when none does.
[[nodiscard]] Result<std::string> FindCameraByMac(db::DB& db, std::string_view mac_address);

// Registers a camera over the REST API: created_at and updated_at take the
// column defaults. An empty optional MAC stores NULL (several cameras may
// have none), an empty text stores "" (which, like any MAC, only one camera
// may hold). A taken id or MAC fails with kind kUniqueViolation.
[[nodiscard]] Status InsertCamera(db::DB& db, std::string_view camera_id,
                                  std::string_view friendly_name,
                                  const std::optional<std::string>& mac_address);

// Registers an announced camera, with created_at and updated_at set to the
// database's clock by the statement itself. Errors as InsertCamera.
[[nodiscard]] Status InsertAnnouncedCamera(db::DB& db, std::string_view camera_id,
                                           std::string_view friendly_name,
                                           std::string_view mac_address);

// Moves the camera `from_id` to the id `to_id` under which its node (the
// holder of `mac_address`) now announces itself, with all its history, in
// one transaction: its samples and recording periods are given the new id,
// the old row goes, and the new row holds the MAC address and
// `friendly_name` (updated_at: database clock). When `to_id` is not
// registered, the new row keeps the old one's created_at. When `to_id` is
// registered without a MAC address (from a report, or over REST), the two
// merge: the new row keeps its own created_at and samples, and a moved
// sample at a time it already has a sample for is dropped. When `to_id`
// holds a MAC address, it belongs to another camera: nothing changes.
struct CameraMove {
  bool moved = false;  // false: `to_id` belongs to another camera
  int64_t samples = 0;
  int64_t periods = 0;
};
[[nodiscard]] Result<CameraMove> MoveCamera(db::DB& db, std::string_view from_id,
                                            std::string_view to_id, std::string_view friendly_name,
                                            std::string_view mac_address);

// Deletes the camera with its samples and recording periods in one
// transaction, unless one of its periods is open (the camera records).
struct CameraRemoval {
  enum Outcome {
    kRemoved,
    kUnknown,    // no such camera: nothing changed
    kRecording,  // it has an open recording period: nothing changed
  } outcome = kRemoved;
  int64_t samples = 0;
  int64_t periods = 0;
};
[[nodiscard]] Result<CameraRemoval> DeleteCamera(db::DB& db, std::string_view camera_id);

// Gives a camera registered without a MAC address (NULL) the announced one,
// with the friendly name and updated_at (database clock), in one statement.
// Returns the rows changed: 0 when there is no such camera or it has a MAC
// address already (an empty text counts as one). A MAC address another camera
// holds fails with kind kUniqueViolation.
Result<int64_t> AttachMacAddress(db::DB& db, std::string_view camera_id,
                                 std::string_view friendly_name, std::string_view mac_address);

// Sets the friendly name and updated_at (database clock). Returns the number
// of rows changed (0 for an unknown camera).
[[nodiscard]] Result<int64_t> RenameCamera(db::DB& db, std::string_view camera_id,
                                           std::string_view friendly_name);

// The camera list: every camera with its newest sample, by camera id (byte
// order). A camera without samples comes with an empty sample (no battery,
// not recording, offline, last_seen the zero time). Each camera's newest
// sample is read through the (camera_id, recorded_at DESC) index, one probe
// per camera, so the cost does not grow with the stored history.
struct CameraList {
  std::vector<models::CameraStatus> cameras;
  // Rows that could not be read, left out of `cameras`.
  std::vector<Error> unreadable;
  // Set when reading stopped early: `cameras` holds what came before.
  std::optional<Error> cut_short;
};
// Fails only when the query cannot run at all.
[[nodiscard]] Result<CameraList> LatestStatusPerCamera(db::DB& db);

// The text of the list's query, for tools that run it through other means
// (query plans, comparisons through the bare C API).
extern const std::string_view kLatestStatusQuery;

// ---------------------------------------------------------------- samples

// A sample to store. recorded_at empty: the database's own clock (the column
// default); raw_battery_pct empty: NULL. A recorded_at in any zone is written
// as the same instant in UTC ("... +0000 UTC"), so that text order is time
// order. A stored row whose text carries another zone is read as it is.
struct NewSample {
  std::string camera_id;
  std::optional<timefmt::Time> recorded_at;
  std::optional<int64_t> battery_pct;
  std::optional<int64_t> video_remaining_sec;
  int64_t recording_state = 0;
  std::optional<std::string> mode;
  std::optional<std::string> resolution;
  std::optional<int64_t> fps;
  int64_t online = 0;
  std::optional<double> raw_battery_pct;
};

// Stores one sample. A sample time the camera already has fails with kind
// kUniqueViolation (the unique index), an unknown camera with
// kForeignKeyViolation.
[[nodiscard]] Status InsertSample(db::DB& db, const NewSample& sample);

enum class SampleOutcome {
  kStored,
  kDuplicate,  // the camera already has a sample at this time: nothing stored
};
struct SampleWrite {
  SampleOutcome outcome = SampleOutcome::kStored;
  // The duplicate check failed; the sample was then stored (or tried) as new.
  std::optional<Error> check_failed;
  // The insert's result (OK for a duplicate, which inserts nothing).
  Status stored;
};
// Stores a sample with a time unless the camera already has one at that time
// (a replay): the same instant written in another zone is the same time. A
// stored row whose text carries the value's own zone counts too. One insert
// that skips a time the camera has (its unique index), after a count of the
// rows in the value's own zone only for a value not given in UTC; each
// statement commits alone. A sample without a time is inserted without the
// check.
SampleWrite InsertSampleUnlessDuplicate(db::DB& db, const NewSample& sample);

// The camera's newest sample; kNoRows when it has none.
[[nodiscard]] Result<models::StatusLog> NewestSample(db::DB& db, std::string_view camera_id);

// Up to `limit` samples of the last 24 hours (database clock), newest first.
// Unreadable rows are left out; an error that ends the reading early keeps
// what was read so far. Fails when the query cannot run.
[[nodiscard]] Result<std::vector<models::StatusLog>> RecentSamples(db::DB& db,
                                                                   std::string_view camera_id,
                                                                   int limit = 100);

// Up to `limit` samples recorded at or after `since`, newest first as
// RecentSamples. The comparison is by instant, so a row whose text carries
// another zone counts by the time it names, not by its text; such a row
// keeps its place in the text order, as everywhere else. Reads through the (camera_id, recorded_at
// DESC) index from the newest row down to a little before `since`. Unreadable rows are left out;
// fails when the query cannot run.
[[nodiscard]] Result<std::vector<models::StatusLog>> SamplesSince(db::DB& db,
                                                                  std::string_view camera_id,
                                                                  const timefmt::Time& since,
                                                                  int limit);

// ------------------------------------------------------ recording periods

// The recording state of the camera's newest sample recorded within
// `window` before the database's clock; empty when there is none.
[[nodiscard]] Result<std::optional<int64_t>> RecentRecordingState(db::DB& db,
                                                                  std::string_view camera_id,
                                                                  std::chrono::seconds window);
// The same newest sample, with the text its time is stored as
// (Time::DBText of its UTC time), so that a caller can follow later
// inserts of the camera in the same transaction without reading again.
struct RecentSample {
  std::string recorded_at;
  int64_t recording_state = 0;
};
[[nodiscard]] Result<std::optional<RecentSample>> RecentRecording(db::DB& db,
                                                                  std::string_view camera_id,
                                                                  std::chrono::seconds window);

// Opens a recording period with `reason`, started at `at`, or at the
// database's clock when `at` is empty. Returns the rows inserted (1).
[[nodiscard]] Result<int64_t> OpenRecording(db::DB& db, std::string_view camera_id,
                                            std::string_view reason,
                                            const std::optional<timefmt::Time>& at = std::nullopt);

// Closes the camera's newest open period (whatever opened it) at `at`, or at
// the database's clock when `at` is empty. Returns the rows changed (0 or 1).
[[nodiscard]] Result<int64_t> CloseNewestRecording(
    db::DB& db, std::string_view camera_id, const std::optional<timefmt::Time>& at = std::nullopt);

// Closes every open period of the camera at the database's clock and sets
// their reason to `reason`. Returns the rows changed.
[[nodiscard]] Result<int64_t> CloseAllRecordings(db::DB& db, std::string_view camera_id,
                                                 std::string_view reason);

// What differs between the sources of recording changes.
struct RecordingPolicy {
  // How far back a stored sample still counts as the previous state.
  std::chrono::seconds window;
  // Written to a period it opens.
  std::string_view reason;
  // Whose clock times the opening or closing.
  enum class Clock {
    kDatabase,  // datetime('now')
    kSample,    // the new sample's recorded_at
  } clock;
};

// What a transition did.
struct Transition {
  enum Kind {
    kNone,    // no previous state, or no change
    kOpened,  // the camera started recording: a period was opened
    kClosed,  // it stopped: its newest open period was closed
  } kind = kNone;
  Status written;  // the open or close failed
};

// Applies a change of recording state between the stored `previous` state
// (RecentRecordingState within policy.window, read before the new sample was
// stored; empty when there was none or it could not be read) and `current`:
// without a previous state nothing happens; 0 -> 1 opens a period with
// policy.reason, anything -> 0 closes the newest open one; both timed by
// policy.clock (`sample_time`, written in UTC, for Clock::kSample).
Transition ApplyRecordingTransition(db::DB& db, std::string_view camera_id,
                                    std::optional<int64_t> previous, int64_t current,
                                    const RecordingPolicy& policy,
                                    const timefmt::Time& sample_time = {});

// ------------------------------------------------------------- history

// One page of the camera's samples in (recorded_at, id) order, starting after
// `after` (the last sample of the previous page; empty for the first page),
// at most `limit` samples. `since` (inclusive) and `until` (exclusive), both
// optional,
// bound the instants; a stored time that cannot be read is skipped. Each page
// is one short query, so no connection is held between pages.
struct HistoryBounds {
  std::optional<timefmt::Time> since;
  std::optional<timefmt::Time> until;
};
struct HistoryCursor {
  std::string recorded_at;  // the stored text
  int64_t id = 0;
};
struct HistoryPage {
  std::vector<models::StatusLog> samples;
  std::optional<HistoryCursor> next;  // empty: this was the last page
};
Result<HistoryPage> SamplesPage(db::DB& db, std::string_view camera_id, const HistoryBounds& bounds,
                                const std::optional<HistoryCursor>& after, int limit);

// ---------------------------------------------------------------- takes
//
// A take is one rig-wide recording: its row in takes, one row per camera in
// take_cameras (its start and stop commands, battery and video at start and
// end) and the camera events in take_camera_events. Times are written in
// UTC. States are texts: a take's "running", "stopping" or "stopped"; a
// command's "sent", "confirmed", "unconfirmed" or "refused".

// One command of a take to one camera.
struct TakeCommand {
  std::string state;
  timefmt::Time sent_at;
  std::optional<timefmt::Time> confirmed_at;
  std::optional<int64_t> latency_ms;
};

struct TakeCameraRow {
  std::string camera_id;
  TakeCommand start;
  std::optional<TakeCommand> stop;  // none before the take was stopped
  std::optional<int64_t> battery_start;
  std::optional<int64_t> battery_end;
  std::optional<int64_t> video_start_sec;
  std::optional<int64_t> video_end_sec;
};

struct TakeRow {
  int64_t id = 0;
  std::string name;
  std::string state;
  timefmt::Time started_at;
  std::optional<timefmt::Time> stopped_at;
  std::vector<TakeCameraRow> cameras;  // in the take's order
};

// Inserts a running take with its cameras (their start commands and
// battery_start / video_start_sec as given), in one transaction, and returns
// its id. An empty name stores "Take <id>".
[[nodiscard]] Result<int64_t> InsertTake(db::DB& db, std::string_view name,
                                         const timefmt::Time& started_at,
                                         const std::vector<TakeCameraRow>& cameras);

// Sets the start (or, with `stop`, the stop) command of one camera of a take.
[[nodiscard]] Status SetTakeCommand(db::DB& db, int64_t take_id, std::string_view camera_id,
                                    bool stop, const TakeCommand& command);

// Sets the start (or stop) commands of several cameras of a take, in one
// transaction.
struct TakeCameraCommand {
  std::string camera_id;
  TakeCommand command;
};
[[nodiscard]] Status SetTakeCommands(db::DB& db, int64_t take_id, bool stop,
                                     const std::vector<TakeCameraCommand>& commands);

// The take's state and stopped_at (which may be empty).
[[nodiscard]] Status SetTakeState(db::DB& db, int64_t take_id, std::string_view state,
                                  const std::optional<timefmt::Time>& stopped_at);

// Marks the take stopped and stores each camera's battery_end and
// video_end_sec, in one transaction.
struct TakeCameraEnd {
  std::string camera_id;
  std::optional<int64_t> battery;
  std::optional<int64_t> video_sec;
};
[[nodiscard]] Status FinishTake(db::DB& db, int64_t take_id,
                                const std::vector<TakeCameraEnd>& ends);

// One take with its cameras; kNoRows when there is none with this id.
[[nodiscard]] Result<TakeRow> GetTake(db::DB& db, int64_t take_id);

// Up to `limit` takes with ids below `before` (all when empty), newest
// first, with their cameras.
[[nodiscard]] Result<std::vector<TakeRow>> ListTakes(db::DB& db, int limit,
                                                     std::optional<int64_t> before);

// The newest take that is running or stopping; empty when none is.
[[nodiscard]] Result<std::optional<int64_t>> ActiveTakeID(db::DB& db);

// A camera's event during a take.
struct TakeCameraEvent {
  std::string camera_id;
  std::string kind;  // "offline", "online", "stopped_on_its_own"
  timefmt::Time at;
};
[[nodiscard]] Status InsertTakeCameraEvent(db::DB& db, int64_t take_id,
                                           const TakeCameraEvent& event);
// The take's camera events, by camera and time (of one camera when
// `camera_id` is given).
[[nodiscard]] Result<std::vector<TakeCameraEvent>> TakeCameraEvents(
    db::DB& db, int64_t take_id, std::optional<std::string_view> camera_id = std::nullopt);

// A recording period as recording_events holds it.
struct RecordingPeriod {
  std::string camera_id;
  timefmt::Time started_at;
  std::optional<timefmt::Time> stopped_at;  // open
};
// The recording periods of the take's cameras (of one camera when
// `camera_id` is given) that overlap [from, to): started before `to` and
// open or stopped after `from`, by camera and start. Compared as instants,
// whatever zone a stored time carries; unreadable rows are left out.
[[nodiscard]] Result<std::vector<RecordingPeriod>> TakePeriods(
    db::DB& db, int64_t take_id, const timefmt::Time& from, const timefmt::Time& to,
    std::optional<std::string_view> camera_id = std::nullopt);

// ---------------------------------------------------------------- alerts

// One alert row; the kind and severity as their names ("battery_low",
// "warning"). camera_id is empty for the hub's own alerts.
struct AlertRow {
  int64_t id = 0;
  std::string kind = {};
  std::string severity = {};
  std::optional<std::string> camera_id = {};
  std::string message = {};
  timefmt::Time raised_at = {};
  std::optional<timefmt::Time> cleared_at = {};
  std::optional<timefmt::Time> acked_at = {};
  std::optional<std::string> acked_by = {};
};

// The id for the next alert: above every id the table has given, trimmed
// alerts included.
[[nodiscard]] Result<int64_t> NextAlertID(db::DB& db);
// Stores an alert's state under its id: inserts it, or updates its severity
// and message and sets its cleared and acknowledged columns where they are
// still empty (a stored time is never changed).
[[nodiscard]] Status SaveAlert(db::DB& db, const AlertRow& alert);
// Acknowledges an alert not acknowledged yet: true when this call did.
[[nodiscard]] Result<bool> AckAlert(db::DB& db, int64_t id, const timefmt::Time& at,
                                    std::string_view by);
// One alert; kNoRows when there is no such id.
[[nodiscard]] Result<AlertRow> GetAlert(db::DB& db, int64_t id);

struct AlertFilter {
  bool active_only = false;
  std::optional<std::string> camera_id = {};
  int64_t limit = 100;
  std::optional<int64_t> before = {};  // only ids below this
};
// Newest first: by raised_at, then id.
[[nodiscard]] Result<std::vector<AlertRow>> ListAlerts(db::DB& db, const AlertFilter& filter);
// Every active alert, oldest first.
[[nodiscard]] Result<std::vector<AlertRow>> ActiveAlerts(db::DB& db);
// Deletes up to `limit` alerts cleared before `cutoff`; active ones stay
// whatever their age. Returns how many went.
[[nodiscard]] Result<int64_t> DeleteClearedAlertsBefore(db::DB& db, const timefmt::Time& cutoff,
                                                        int limit);

// ----------------------------------------------------------- retention

// Times are stored as text with their zone: the hub writes UTC, but a row
// may carry any other zone (and datetime('now') writes UTC without one), so
// text order is not instant order for every row. The retention calls select
// candidates through the per-camera time indexes with a text bound that no
// stored form of an older instant can exceed, then keep only rows whose
// parsed time lies before `cutoff`.

// Where a camera's next retention batch starts: after this stored time text
// (and, for recording periods, this id). Empty: at the beginning.
struct RetentionCursor {
  std::string after;
  int64_t after_id = 0;
};
struct RetentionBatch {
  int64_t deleted = 0;
  // Set while candidates may remain: pass it to the next batch.
  std::optional<RetentionCursor> next;
};

// Looks at up to `limit` candidate samples of one camera after `from` and
// deletes, in one statement, those recorded before `cutoff`.
Result<RetentionBatch> DeleteSamplesBefore(db::DB& db, std::string_view camera_id,
                                           const timefmt::Time& cutoff, int limit,
                                           const RetentionCursor& from = {});

// The same for closed recording periods that stopped before `cutoff`; open
// ones are kept whatever their age.
Result<RetentionBatch> DeleteRecordingsBefore(db::DB& db, std::string_view camera_id,
                                              const timefmt::Time& cutoff, int limit,
                                              const RetentionCursor& from = {});

// Returns up to `pages` free pages to the file system when the database
// uses incremental auto-vacuum; does nothing otherwise.
Status ReleaseFreePages(db::DB& db, int pages);

}  // namespace corvane::store
