/*
 * Routes each camera message by its topic's last level to the status, heartbeat or announce
 * handler, and runs a batch of messages inside one database transaction. While a batch runs, held_
 * points at a local HeldEvents, so every handler's broadcast and Stored call is recorded with its
 * message's index instead of going out; the record is sent only after the commit. When the commit
 * fails, the held events of heartbeats are sent and every other message is handled again alone.
 * HubSink passes events to the hub and tells an observer about stored reports and offline or
 * online changes.
 */
#include "internal/mqtt/ingest.hpp"

#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "internal/api/topic_level.hpp"
#include "internal/db/db.hpp"
#include "internal/events/hub.hpp"
#include "internal/logging/log.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/mqtt/payloads.hpp"
#include "internal/store/store.hpp"

namespace corvane::mqtt {

namespace {

// Holds a batch's events, each with the message it came from, until the
// batch is committed.
class HeldEvents final : public EventSink {
 public:
  // A stored report, for EventSink::Stored.
  struct StoredReport {
    models::StatusLog sample;
    timefmt::Time received;
  };
  // One held call: the index of the batch message that caused it, the event name, and a copy of
  // the payload.
  struct Held {
    size_t message;
    std::string name;
    std::variant<models::CameraStatus, models::Camera, models::RemovedCamera, StoredReport> payload;
  };

  void Broadcast(std::string_view name, const models::CameraStatus& payload) override {
    held_.push_back({message_, std::string(name), payload});
  }
  void Broadcast(std::string_view name, const models::Camera& payload) override {
    held_.push_back({message_, std::string(name), payload});
  }
  void Broadcast(std::string_view name, const models::RemovedCamera& payload) override {
    held_.push_back({message_, std::string(name), payload});
  }
  void Stored(const models::StatusLog& sample, const timefmt::Time& received) override {
    // Stored has no event name, so the name stays empty; SendTo tells this case apart by the
    // payload's type, not by the name.
    held_.push_back({message_, {}, StoredReport{sample, received}});
  }

  // Called before each message of the batch, so everything recorded next is tagged with that
  // index.
  void SetMessage(size_t i) { message_ = i; }
  // Sends the held events (of every message, or of `only` one) to `sink`.
  void SendTo(EventSink& sink, std::optional<size_t> only = std::nullopt) const {
    for (const Held& h : held_) {
      // With `only` set, just the events of that one message go out, in their recorded order.
      if (only && h.message != *only) continue;
      std::visit(
          [&]<typename T>(const T& payload) {
            if constexpr (std::is_same_v<T, StoredReport>) {
              sink.Stored(payload.sample, payload.received);
            } else {
              sink.Broadcast(h.name, payload);
            }
          },
          h.payload);
    }
  }

 private:
  size_t message_ = 0;
  std::vector<Held> held_;
};

// Used only after a failed batch, to pick the messages that are not handled again.
bool isHeartbeat(std::string_view topic) { return topic.ends_with("/heartbeat"); }

}  // namespace

void HubSink::Broadcast(std::string_view name, const models::CameraStatus& payload) {
  hub_.Broadcast(name, payload);
  if (!observer_) return;
  // Only "camera_offline" and "camera_online" reach the observer; "camera_status" and the other
  // events go to the hub alone.
  if (name == events::kEventCameraOffline) {
    observer_->CameraOffline(payload.camera_id, payload.last_seen);
  } else if (name == events::kEventCameraOnline) {
    observer_->CameraOnline(payload.camera_id, payload.last_seen);
  }
}

void HubSink::Broadcast(std::string_view name, const models::Camera& payload) {
  hub_.Broadcast(name, payload);
}

void HubSink::Broadcast(std::string_view name, const models::RemovedCamera& payload) {
  hub_.Broadcast(name, payload);
}

void HubSink::Stored(const models::StatusLog& sample, const timefmt::Time& received) {
  // Stored reports go only to the observer, never to the hub.
  if (observer_) observer_->ReportStored(sample, received);
}

std::unique_ptr<EventSink> NewHubSink(events::Hub& hub) { return std::make_unique<HubSink>(hub); }

std::optional<models::Camera> Ingest::cameraForEvent(const std::string& camera_id,
                                                     std::string_view event) {
  const bool in_batch = held_ != nullptr;
  if (in_batch) {
    // Only in a batch is the camera cached: outside one, every call reads the database.
    if (auto it = batch_cameras_.find(camera_id); it != batch_cameras_.end()) return it->second;
  }
  auto camera = store::getCamera(db_, camera_id, store::NullMac::kEmpty);
  if (!camera) {
    // A camera with no row is skipped without a log line; any other read error is logged.
    if (!camera.error().Is(ErrorKind::kNoRows)) {
      logging::Log("MQTT {} event for {} not sent: {}", event, camera_id, camera.error().text());
    }
    return std::nullopt;
  }
  if (in_batch) batch_cameras_.emplace(camera_id, *camera);
  return *std::move(camera);
}

Ingest::Ingest(db::DB& db, EventSink& events, MonoClock clock, IngestOptions options)
    : db_(db),
      events_(events),
      clock_(clock ? std::move(clock) : MonoClock([] { return std::chrono::steady_clock::now(); })),
      options_(options),
      turned_away_("MQTT: ") {}

void Ingest::turnedAway(std::string_view reason, std::string_view camera_id, std::string_view line,
                        std::string_view counted) {
  // The 0x1f separator keeps reason and id apart in the key, so reason "ab" with id "c" cannot
  // share a throttle count with reason "a" and id "bc".
  std::string key(reason);
  key += '\x1f';
  key += camera_id;
  turned_away_.Note(key, line, counted);
}

bool Ingest::registerUnknown(const std::string& camera_id, std::string_view report) {
  // The REST API's rules for an id: at most 64 bytes, one topic level.
  constexpr size_t kMaxCameraIDBytes = 64;
  const std::string cut = logging::Cut(camera_id);
  std::string_view problem = api::TopicLevelProblem(camera_id);
  // The topic-level check runs first; the length limit counts bytes and is only reported when the
  // id has no other problem.
  if (problem.empty() && camera_id.size() > kMaxCameraIDBytes) {
    problem = "camera_id must be at most 64 characters";
  }
  if (!problem.empty()) {
    turnedAway(
        "unregistrable", cut,
        fmt::format("MQTT: camera {} cannot be registered from its reports: {}", cut, problem),
        fmt::format("more reports from unregistrable camera {} dropped", cut));
    return false;
  }
  if (Status s = store::InsertCamera(db_, camera_id, camera_id, std::nullopt); !s) {
    // A unique violation means a row for the id already exists, so the camera counts as
    // registered, but no "camera_registered" goes out.
    if (s.error().Is(ErrorKind::kUniqueViolation)) return true;
    logging::Log("MQTT: registering camera {} failed: {}", cut, s.error().text());
    return false;
  }
  logging::Log(
      "MQTT: camera {} registered from its first {} (named {}; its announcement adds the MAC "
      "address and name)",
      cut, report, cut);
  // Inside a batch, out() sends this event to the held events, so it waits for the commit.
  if (auto camera = cameraForEvent(camera_id, events::kEventCameraRegistered)) {
    out().Broadcast(events::kEventCameraRegistered, *camera);
  }
  return true;
}

void Ingest::FlushLogs(bool all) {
  if (all) {
    turned_away_.FlushAll();
  } else {
    turned_away_.Flush();
  }
}

void Ingest::onMessage(std::string_view topic, std::string_view body) {
  std::string camera_id = ExtractCameraID(topic);
  if (camera_id.empty()) {
    metrics::CountMessage(metrics::MessageKind::kOther, metrics::Outcome::kRejected);
    // The camera id is empty here, so every topic without an id shares one throttle key.
    turnedAway("no camera id", "",
               fmt::format("MQTT: could not extract camera_id from topic {}",
                           logging::Quote(logging::Cut(topic))),
               "more messages on topics without a camera id");
    return;
  }
  if (topic.ends_with("/status")) {
    handleStatus(camera_id, body);
  } else if (topic.ends_with("/heartbeat")) {
    handleHeartbeat(camera_id, body);
  } else if (topic.ends_with("/announce")) {
    handleAnnounce(camera_id, body);
  } else {
    // Every command the hub publishes comes back this way: logged, but not
    // counted as a message turned away (nor at all: it is no camera's).
    if (!topic.ends_with("/command")) {
      // Command topics are left out of the rejected count but still pass through the throttled
      // "unhandled topic" line.
      metrics::CountMessage(metrics::MessageKind::kOther, metrics::Outcome::kRejected);
    }
    const std::string cut = logging::Cut(camera_id);
    turnedAway("unhandled topic", cut,
               fmt::format("MQTT: unhandled topic {}", logging::Quote(logging::Cut(topic))),
               fmt::format("more messages on unhandled topics of {}", cut));
  }
}

void Ingest::OnMessages(std::span<Message> batch) {
  // A single message skips the transaction and the holding: its events go straight to the sink.
  if (batch.size() == 1) return onMessage(batch[0].first, batch[0].second);
  HeldEvents held;
  held_ = &held;
  Status committed = db_.Transaction([&](db::Conn& conn) -> Status {
    for (size_t i = 0; i < batch.size(); ++i) {
      held.SetMessage(i);
      // The handlers log their own failures and go on. SQLite undoes a
      // failed statement by itself, leaving the transaction open...
      onMessage(batch[i].first, batch[i].second);
      // ...unless it was a full disk or an I/O error, which rolls the whole
      // transaction back.
      if (!conn.InTransaction()) return Fail("the batch's transaction was rolled back");
    }
    return {};
  });
  // held_ is cleared before the events are sent or messages retried, so the one-by-one pass below
  // broadcasts straight to events_. forgetBatch drops cameras and samples read inside the
  // transaction, which may be gone after a rollback.
  held_ = nullptr;
  forgetBatch();
  if (committed) {
    held.SendTo(events_);
    return;
  }
  // Nothing of the batch was stored. A heartbeat changed only what the hub
  // remembers, which stays: its events go out; the rest is done again.
  logging::Log("MQTT: storing {} messages together failed ({}); storing them one by one",
               batch.size(), committed.error().text());
  for (size_t i = 0; i < batch.size(); ++i) {
    if (isHeartbeat(batch[i].first)) {
      // A heartbeat is not handled again: its first pass already cleared the camera's reported
      // flag, so a second pass would not send "camera_online"; the event recorded the first time
      // is sent instead.
      held.SendTo(events_, i);
    } else {
      onMessage(batch[i].first, batch[i].second);
    }
  }
}

}  // namespace corvane::mqtt
