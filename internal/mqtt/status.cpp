// Status ingestion: one status message becomes at most one stored sample,
// at most one change of recording_events and one "camera_status" event.

#include "internal/mqtt/status.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "internal/events/hub.hpp"
#include "internal/logging/log.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/mqtt/ingest.hpp"
#include "internal/mqtt/payloads.hpp"
#include "internal/store/store.hpp"

namespace corvane::mqtt {

// The node's time is kept only when it parses and lies within the bounds. With now 12:00, a node
// time of 12:06 is after 12:05, so it becomes kFuture: 12:00 is stored and 12:06 is kept in
// rejected. A node time of exactly 12:05 is not After the bound, so it is kept.
SampleTime SampleTimeFor(std::string_view timestamp, const timefmt::Time& now) {
  SampleTime st;
  st.time = now;
  auto node = timefmt::ParseNodeTimestamp(timestamp);
  // An unparsable timestamp returns here with now and replaced still kNo, so handleStatus logs
  // nothing about it.
  if (!node) return st;
  st.time = *node;
  if (st.time.After(now.Add(kMaxAhead))) {
    st.replaced = SampleTime::Replaced::kFuture;
  } else if (st.time.Before(now.Add(-kMaxBehind))) {
    st.replaced = SampleTime::Replaced::kPast;
  }
  if (st.replaced != SampleTime::Replaced::kNo) {
    st.rejected = st.time;
    st.time = now;
  }
  return st;
}

// Clamps out-of-range readings to the nearest bound, for example -5 to 0 and 130 to 100.
std::optional<int64_t> ClampBattery(std::optional<int64_t> pct) {
  if (!pct) return pct;
  return std::clamp<int64_t>(*pct, 0, 100);
}

namespace {

using namespace std::chrono_literals;

// Samples are timed by the node (or the hub); a change against the newest
// sample of the last 120 s opens or closes a period as "mqtt", at the new
// sample's time.
constexpr store::RecordingPolicy kMqttRecording{120s, "mqtt",
                                                store::RecordingPolicy::Clock::kSample};

// Makes an empty mode or resolution absent, so blank text is never stored as a value.
std::optional<std::string> nonEmpty(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  return s;
}

// Copies every stored field; the sample's id has no place in NewSample.
store::NewSample toNewSample(const models::StatusLog& s) {
  store::NewSample n;
  n.camera_id = s.camera_id;
  n.recorded_at = s.recorded_at;
  n.battery_pct = s.battery_pct;
  n.video_remaining_sec = s.video_remaining_sec;
  n.recording_state = s.recording_state;
  n.mode = s.mode;
  n.resolution = s.resolution;
  n.fps = s.fps;
  n.online = s.online;
  n.raw_battery_pct = s.raw_battery_pct;
  return n;
}

}  // namespace

// The body's camera_id is only required to be non-empty; the stored camera_id is always the
// topic's.
std::expected<StatusSample, StatusRejection> BuildStatusSample(const std::string& camera_id,
                                                               std::string_view body,
                                                               const timefmt::Time& now) {
  auto p = DecodeStatus(body);
  if (!p) return std::unexpected(StatusRejection{StatusRejection::Why::kUndecodable, p.error()});
  if (p->camera_id.empty()) {
    return std::unexpected(
        StatusRejection{StatusRejection::Why::kMissingCameraID, Error("missing camera_id")});
  }
  StatusSample out;
  out.time = SampleTimeFor(p->timestamp, now);
  models::StatusLog& sample = out.sample;
  sample.camera_id = camera_id;
  sample.recorded_at = out.time.time;
  sample.battery_pct = ClampBattery(p->battery_pct);
  sample.video_remaining_sec = p->video_remaining_sec;
  sample.recording_state = p->recording ? 1 : 0;
  sample.mode = nonEmpty(p->mode);
  sample.resolution = nonEmpty(p->resolution);
  sample.fps = p->fps;
  sample.online = p->online ? 1 : 0;
  return out;
}

// Outside a batch (held_ null) every call reads the store. Inside one, the first read per camera
// is cached, including "no recent sample", and noteStored keeps that entry current. Later samples
// of the same camera in the batch then see the earlier ones without another read.
Result<std::optional<int64_t>> Ingest::recentRecordingState(const std::string& camera_id) {
  const bool in_batch = held_ != nullptr;
  auto it = in_batch ? batch_recent_.find(camera_id) : batch_recent_.end();
  if (it == batch_recent_.end()) {
    auto read = store::RecentRecording(db_, camera_id, kMqttRecording.window);
    if (!read) return std::unexpected(read.error());
    if (!in_batch) {
      if (!*read) return std::optional<int64_t>();
      return std::optional<int64_t>((*read)->recording_state);
    }
    std::optional<RecentSample> recent;
    if (*read) recent = RecentSample{std::move((*read)->recorded_at), (*read)->recording_state};
    it = batch_recent_.emplace(camera_id, std::move(recent)).first;
  }
  // The cutoff is taken from the current clock on each call, so a cached sample leaves the 120 s
  // window just as a fresh query would drop it.
  if (!it->second) return std::optional<int64_t>();
  // The window as the query has it: a stored time text later than the
  // database clock's "YYYY-MM-DD HH:MM:SS" less the window.
  const std::string cutoff =
      timefmt::Time::NowUTC().Add(-std::chrono::nanoseconds(kMqttRecording.window)).DateTimeText();
  // Both sides are "YYYY-MM-DD HH:MM:SS"-style text, so the string comparison orders them by time.
  if (it->second->recorded_at > cutoff) return std::optional<int64_t>(it->second->recording_state);
  return std::optional<int64_t>();
}

// Only cameras already read in this batch are updated. A stored sample older than the cached one,
// such as a replayed one, leaves the cache as it is.
void Ingest::noteStored(const models::StatusLog& sample) {
  if (held_ == nullptr) return;
  auto it = batch_recent_.find(sample.camera_id);
  if (it == batch_recent_.end()) return;  // not read yet: the read will see it
  // Stored as its UTC time's text, and the newest is the greatest text.
  std::string text = sample.recorded_at.InUTC().DBText();
  if (!it->second || text > it->second->recorded_at) {
    it->second = RecentSample{std::move(text), sample.recording_state};
  }
}

// Clears both per-batch caches, so the next batch reads the store afresh.
void Ingest::forgetBatch() {
  batch_cameras_.clear();
  batch_recent_.clear();
}

// The order matters. It builds the sample, reads the previous recording state, then inserts with
// deduplication, retrying once after registering an unknown camera. Next come the full-disk log
// throttling, the batch cache update and the recording transition. Only a stored sample reaches
// the observer and the "camera_status" event.
void Ingest::handleStatus(const std::string& camera_id, std::string_view body) {
  // Stored in UTC, so the 120-second window (compared as text against
  // datetime('now')) holds whatever the local zone.
  const timefmt::Time received = timefmt::Time::NowUTC();
  auto built = BuildStatusSample(camera_id, body, received);
  const std::string cut = logging::Cut(camera_id);
  if (!built) {
    metrics::CountMessage(metrics::MessageKind::kStatus, metrics::Outcome::kRejected);
    if (built.error().why == StatusRejection::Why::kMissingCameraID) {
      turnedAway("status without camera_id", cut,
                 fmt::format("MQTT status missing camera_id from {}", cut),
                 fmt::format("more status reports without camera_id from {}", cut));
    } else {
      turnedAway("status parse error", cut,
                 fmt::format("MQTT status parse error for {}: {}", cut,
                             logging::Cut(built.error().error.text())),
                 fmt::format("more status parse errors for {}", cut));
    }
    return;
  }
  const SampleTime& st = built->time;
  switch (st.replaced) {
    case SampleTime::Replaced::kNo:
      break;
    case SampleTime::Replaced::kFuture:
      logging::Log("MQTT status timestamp too far in future ({}) from {} \u2014 using now",
                   st.rejected.DBText(), cut);
      break;
    case SampleTime::Replaced::kPast:
      logging::Log("MQTT status timestamp too far in past ({}) from {} \u2014 using now",
                   st.rejected.DBText(), cut);
      break;
  }
  const models::StatusLog& sample = built->sample;

  // Read before the dedup check and before this sample is stored; a failed
  // read counts as none (no period opens or closes for this sample).
  auto previous = recentRecordingState(camera_id);
  if (!previous) {
    logging::Log("MQTT recording state read error for {}: {}", cut, previous.error().text());
  }

  // A node replays its offline buffer after a reconnection: the same sample
  // time again is the same sample.
  auto written = store::InsertSampleUnlessDuplicate(db_, toNewSample(sample));
  // A foreign-key failure means the camera row is missing. After a successful registration the
  // insert is retried once, and its result replaces written for all checks below.
  if (!written.stored && written.stored.error().Is(ErrorKind::kForeignKeyViolation)) {
    // A camera the registry does not hold.
    if (!options_.register_unknown_cameras) {
      metrics::CountMessage(metrics::MessageKind::kStatus, metrics::Outcome::kError);
      turnedAway("unregistered", cut,
                 fmt::format("MQTT: camera {} is not registered: its reports are dropped; "
                             "register it (POST /api/v1/cameras) or turn on "
                             "mqtt.register_unknown_cameras",
                             cut),
                 fmt::format("reports from unregistered camera {} dropped", cut));
      return;
    }
    if (!registerUnknown(camera_id, "status report")) {
      metrics::CountMessage(metrics::MessageKind::kStatus, metrics::Outcome::kError);
      return;
    }
    written = store::InsertSampleUnlessDuplicate(db_, toNewSample(sample));
  }
  if (written.check_failed) {
    logging::Log("MQTT status dedup check error for {}: {}", cut, written.check_failed->text());
  }
  // A duplicate returns before any transition or event, so a replayed buffer neither opens nor
  // closes recording periods twice.
  if (written.outcome == store::SampleOutcome::kDuplicate) {
    metrics::CountMessage(metrics::MessageKind::kStatus, metrics::Outcome::kDuplicate);
    logging::Log(
        "MQTT status deduplicated (camera_id={}, recorded_at={}) - replay from offline buffer", cut,
        sample.recorded_at.DateTimeText());
    return;
  }
  if (!written.stored) {
    metrics::CountMessage(metrics::MessageKind::kStatus, metrics::Outcome::kError);
    const Error& err = written.stored.error();
    if (!err.Is(ErrorKind::kFull)) {
      logging::Log("MQTT status insert error for {}: {}", cut, err.text());
    } else if (full_failures_++ == 0) {
      logging::Log(
          "MQTT status insert error for {}: {} (not logged again until a report is "
          "stored)",
          cut, err.text());
    }
    return;
  }
  // The first success after full-disk failures logs how many failed and restarts the count.
  if (full_failures_ > 0) {
    logging::Log("MQTT status reports are stored again, after {} failed for a full disk",
                 full_failures_);
    full_failures_ = 0;
  }

  metrics::CountMessage(metrics::MessageKind::kStatus, metrics::Outcome::kStored);
  noteStored(sample);

  // A failed read (previous holds an error) becomes no previous state through value_or, so no
  // period opens or closes for this sample.
  auto t =
      store::ApplyRecordingTransition(db_, camera_id, previous.value_or(std::nullopt),
                                      sample.recording_state, kMqttRecording, sample.recorded_at);
  // t.kind tells whether an open or a close failed.
  if (!t.written && t.kind == store::Transition::kOpened) {
    logging::Log("MQTT recording_event insert error for {}: {}", cut, t.written.error().text());
  } else if (!t.written) {
    logging::Log("MQTT recording_event close error for {}: {}", cut, t.written.error().text());
  }

  NoteReport(sample);
  out().Stored(sample, received);
  // Without a camera record, the broadcast is skipped, though the sample is already stored and
  // reported to the observer.
  auto camera = cameraForEvent(camera_id, events::kEventCameraStatus);
  if (!camera) return;
  out().Broadcast(events::kEventCameraStatus, models::NewCameraStatus(*camera, sample));
}

}  // namespace corvane::mqtt
