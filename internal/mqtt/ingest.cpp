#include "internal/mqtt/ingest.hpp"

#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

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
  struct Held {
    size_t message;
    std::string name;
    std::variant<models::CameraStatus, models::Camera, StoredReport> payload;
  };

  void Broadcast(std::string_view name, const models::CameraStatus& payload) override {
    held_.push_back({message_, std::string(name), payload});
  }
  void Broadcast(std::string_view name, const models::Camera& payload) override {
    held_.push_back({message_, std::string(name), payload});
  }
  void Stored(const models::StatusLog& sample, const timefmt::Time& received) override {
    held_.push_back({message_, {}, StoredReport{sample, received}});
  }

  void SetMessage(size_t i) { message_ = i; }
  // Sends the held events (of every message, or of `only` one) to `sink`.
  void SendTo(EventSink& sink, std::optional<size_t> only = std::nullopt) const {
    for (const Held& h : held_) {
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

bool isHeartbeat(std::string_view topic) { return topic.ends_with("/heartbeat"); }

}  // namespace

void HubSink::Broadcast(std::string_view name, const models::CameraStatus& payload) {
  hub_.Broadcast(name, payload);
  if (!observer_) return;
  if (name == events::kEventCameraOffline) {
    observer_->CameraOffline(payload.camera_id, payload.last_seen);
  } else if (name == events::kEventCameraOnline) {
    observer_->CameraOnline(payload.camera_id, payload.last_seen);
  }
}

void HubSink::Broadcast(std::string_view name, const models::Camera& payload) {
  hub_.Broadcast(name, payload);
}

void HubSink::Stored(const models::StatusLog& sample, const timefmt::Time& received) {
  if (observer_) observer_->ReportStored(sample, received);
}

std::unique_ptr<EventSink> NewHubSink(events::Hub& hub) { return std::make_unique<HubSink>(hub); }

std::optional<models::Camera> Ingest::cameraForEvent(const std::string& camera_id,
                                                     std::string_view event) {
  const bool in_batch = held_ != nullptr;
  if (in_batch) {
    if (auto it = batch_cameras_.find(camera_id); it != batch_cameras_.end()) return it->second;
  }
  auto camera = store::getCamera(db_, camera_id, store::NullMac::kEmpty);
  if (!camera) {
    if (!camera.error().Is(ErrorKind::kNoRows)) {
      logging::Log("MQTT {} event for {} not sent: {}", event, camera_id, camera.error().text());
    }
    return std::nullopt;
  }
  if (in_batch) batch_cameras_.emplace(camera_id, *camera);
  return *std::move(camera);
}

Ingest::Ingest(db::DB& db, EventSink& events, MonoClock clock)
    : db_(db), events_(events), clock_(clock ? std::move(clock) : MonoClock([] {
        return std::chrono::steady_clock::now();
      })) {}

void Ingest::onMessage(std::string_view topic, std::string_view body) {
  std::string camera_id = ExtractCameraID(topic);
  if (camera_id.empty()) {
    metrics::CountMessage(metrics::MessageKind::kOther, metrics::Outcome::kRejected);
    logging::Log("MQTT: could not extract camera_id from topic {}", logging::Quote(topic));
    return;
  }
  if (topic.ends_with("/status")) {
    handleStatus(camera_id, body);
  } else if (topic.ends_with("/heartbeat")) {
    handleHeartbeat(camera_id, body);
  } else if (topic.ends_with("/announce")) {
    handleAnnounce(camera_id, body);
  } else {
    // Every command the hub publishes comes back this way.
    metrics::CountMessage(metrics::MessageKind::kOther, metrics::Outcome::kRejected);
    logging::Log("MQTT: unhandled topic {}", logging::Quote(topic));
  }
}

void Ingest::OnMessages(std::span<Message> batch) {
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
  held_ = nullptr;
  batch_cameras_.clear();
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
      held.SendTo(events_, i);
    } else {
      onMessage(batch[i].first, batch[i].second);
    }
  }
}

}  // namespace corvane::mqtt
