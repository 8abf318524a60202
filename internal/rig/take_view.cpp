/*
 * Builds what the API shows of takes from stored rows. viewOf loads a take's recording periods and
 * camera events over its span and groups them by camera. buildView then turns each camera's share
 * into a timeline through ComputeTimeline, and the WriteJSON overloads render takes, cameras and
 * changes. FromStored and ToStored convert a command's state to and from its stored form.
 */
#include "internal/rig/take_view.hpp"

#include <cmath>
#include <map>

#include "internal/store/store.hpp"

namespace corvane::rig {

namespace {

// Writes the key with null when the value is empty, so the key is always present.
void optionalInt(json::Writer& w, std::string_view key, const std::optional<int64_t>& v) {
  w.Key(key);
  if (v) {
    w.Int(*v);
  } else {
    w.Null();
  }
}

void optionalTime(json::Writer& w, std::string_view key, const std::optional<timefmt::Time>& t) {
  w.Key(key);
  if (t) {
    w.String(t->RFC3339());
  } else {
    w.Null();
  }
}

// Any state text other than stopping or stopped reads as running.
TakeState parseTakeState(std::string_view s) {
  if (s == "stopping") return TakeState::kStopping;
  if (s == "stopped") return TakeState::kStopped;
  return TakeState::kRunning;
}

// Any kind other than offline or online reads as stopped on its own.
CameraMark::Kind markKind(std::string_view kind) {
  if (kind == "offline") return CameraMark::Kind::kOffline;
  if (kind == "online") return CameraMark::Kind::kOnline;
  return CameraMark::Kind::kStoppedOnItsOwn;
}

// The view of a take whose periods and events are given by camera.
TakeView buildView(const store::TakeRow& row,
                   const std::map<std::string, std::vector<Period>, std::less<>>& periods,
                   const std::map<std::string, std::vector<CameraMark>, std::less<>>& marks,
                   const timefmt::Time& now, std::optional<std::string_view> only) {
  TakeView v;
  v.id = row.id;
  v.name = row.name;
  v.state = parseTakeState(row.state);
  v.started_at = row.started_at;
  v.stopped_at = row.stopped_at;
  // Running here follows stopped_at, not the stored state: a stopping take without a stop time is
  // still open, and its timeline runs to now.
  const bool running = !row.stopped_at;
  for (const store::TakeCameraRow& c : row.cameras) {
    // When a camera is named, every other camera is skipped entirely.
    if (only && c.camera_id != *only) continue;
    TakeCameraView cv;
    cv.camera_id = c.camera_id;
    cv.start = FromStored(Word::kStart, c.start);
    if (c.stop) cv.stop = FromStored(Word::kStop, *c.stop);
    cv.battery_start = c.battery_start;
    cv.battery_end = c.battery_end;
    cv.video_start_sec = c.video_start_sec;
    cv.video_end_sec = c.video_end_sec;
    TimelineInput in;
    in.take_from = row.started_at;
    in.take_to = row.stopped_at.value_or(now);
    in.running = running;
    // A camera with no stored periods or events keeps empty lists.
    if (auto it = periods.find(c.camera_id); it != periods.end()) in.periods = it->second;
    if (auto it = marks.find(c.camera_id); it != marks.end()) in.marks = it->second;
    in.start_confirmed = cv.start.state == Progress::kConfirmed;
    cv.timeline = ComputeTimeline(in);
    v.cameras.push_back(std::move(cv));
  }
  return v;
}

Result<TakeView> viewOf(db::DB& db, const store::TakeRow& row, const timefmt::Time& now,
                        std::optional<std::string_view> only) {
  // A running take is read up to now, matching the take_to that buildView gives it.
  const timefmt::Time to = row.stopped_at.value_or(now);
  auto stored = store::TakePeriods(db, row.id, row.started_at, to, only);
  if (!stored) return std::unexpected(stored.error());
  std::map<std::string, std::vector<Period>, std::less<>> periods;
  for (store::RecordingPeriod& p : *stored) {
    // std::map keeps cameras in id order, and each camera's periods keep the order the store
    // returned them in.
    periods[p.camera_id].push_back(Period{p.started_at, p.stopped_at});
  }
  auto events = store::TakeCameraEvents(db, row.id, only);
  if (!events) return std::unexpected(events.error());
  std::map<std::string, std::vector<CameraMark>, std::less<>> marks;
  for (store::TakeCameraEvent& e : *events) {
    marks[e.camera_id].push_back(CameraMark{markKind(e.kind), e.at});
  }
  return buildView(row, periods, marks, now, only);
}

}  // namespace

std::string_view TakeStateName(TakeState state) {
  switch (state) {
    case TakeState::kRunning:
      return "running";
    case TakeState::kStopping:
      return "stopping";
    case TakeState::kStopped:
      return "stopped";
  }
  // Reached only for a value outside the enumerators.
  return "running";
}

void WriteJSON(json::Writer& w, const TakeCameraView& c) {
  w.BeginObject().Key("camera_id").String(c.camera_id).Key("start");
  WriteTakeCommandJSON(w, c.start);
  w.Key("stop");
  if (c.stop) {
    WriteTakeCommandJSON(w, *c.stop);
  } else {
    w.Null();
  }
  w.Key("periods").BeginArray();
  for (const Period& p : c.timeline.periods) {
    w.BeginObject().Key("started_at").String(p.from.RFC3339());
    optionalTime(w, "stopped_at", p.to);
    w.EndObject();
  }
  w.EndArray().Key("gaps").BeginArray();
  for (const Gap& g : c.timeline.gaps) {
    w.BeginObject().Key("from").String(g.from.RFC3339());
    optionalTime(w, "to", g.to);
    w.Key("kind").String(GapKindName(g.kind)).EndObject();
  }
  w.EndArray();
  // Rounded to four decimals: a coverage of 0.123456 becomes 1235 / 10000 = 0.1235.
  w.Key("coverage").Double(std::round(c.timeline.coverage * 10000) / 10000);
  optionalInt(w, "battery_start", c.battery_start);
  optionalInt(w, "battery_end", c.battery_end);
  optionalInt(w, "video_start_sec", c.video_start_sec);
  optionalInt(w, "video_end_sec", c.video_end_sec);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const TakeView& t) {
  w.BeginObject().Key("id").Int(t.id).Key("name").String(t.name);
  w.Key("state").String(TakeStateName(t.state)).Key("started_at").String(t.started_at.RFC3339());
  optionalTime(w, "stopped_at", t.stopped_at);
  w.Key("cameras").BeginArray();
  for (const TakeCameraView& c : t.cameras) WriteJSON(w, c);
  w.EndArray().EndObject();
}

void WriteJSON(json::Writer& w, const TakeCameraChange& c) {
  w.BeginObject().Key("take_id").Int(c.take_id).Key("camera");
  WriteJSON(w, c.camera);
  w.EndObject();
}

CommandState FromStored(Word word, const store::TakeCommand& c) {
  CommandState s;
  s.word = word;
  // The word is not stored, so it comes from the caller. A state text that does not parse reads as
  // kSent.
  s.state = ParseProgress(c.state).value_or(Progress::kSent);
  s.sent_at = c.sent_at;
  s.confirmed_at = c.confirmed_at;
  if (c.latency_ms) s.latency = std::chrono::milliseconds(*c.latency_ms);
  return s;
}

store::TakeCommand ToStored(const CommandState& c) {
  store::TakeCommand s;
  s.state = std::string(ProgressName(c.state));
  s.sent_at = c.sent_at;
  s.confirmed_at = c.confirmed_at;
  // Writes the latency's count as is, and FromStored reads it back as milliseconds.
  if (c.latency) s.latency_ms = c.latency->count();
  return s;
}

Result<TakeView> LoadTakeView(db::DB& db, int64_t take_id, const timefmt::Time& now,
                              std::optional<std::string_view> camera_id) {
  auto row = store::GetTake(db, take_id);
  if (!row) return std::unexpected(row.error());
  // A take that cannot be loaded returns the store's error without querying periods or events.
  return viewOf(db, *row, now, camera_id);
}

Result<std::vector<TakeView>> LoadTakeViews(db::DB& db, int limit, std::optional<int64_t> before,
                                            const timefmt::Time& now) {
  auto rows = store::ListTakes(db, limit, before);
  if (!rows) return std::unexpected(rows.error());
  std::vector<TakeView> out;
  // Each take costs its own period and event queries, and the first failure fails the whole list.
  for (const store::TakeRow& row : *rows) {
    auto view = viewOf(db, row, now, std::nullopt);
    if (!view) return std::unexpected(view.error());
    out.push_back(*std::move(view));
  }
  return out;
}

}  // namespace corvane::rig
