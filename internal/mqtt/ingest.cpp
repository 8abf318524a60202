#include "internal/mqtt/ingest.hpp"

#include "internal/events/hub.hpp"
#include "internal/logging/log.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/mqtt/payloads.hpp"

namespace corvane::mqtt {

namespace {

class HubSink final : public EventSink {
 public:
  explicit HubSink(events::Hub& hub) : hub_(hub) {}
  void Broadcast(std::string_view name, const models::CameraStatus& payload) override {
    hub_.Broadcast(name, payload);
  }
  void Broadcast(std::string_view name, const models::Camera& payload) override {
    hub_.Broadcast(name, payload);
  }

 private:
  events::Hub& hub_;
};

}  // namespace

std::unique_ptr<EventSink> NewHubSink(events::Hub& hub) { return std::make_unique<HubSink>(hub); }

Ingest::Ingest(db::DB& db, EventSink& events, MonoClock clock)
    : db_(db), events_(events), clock_(clock ? std::move(clock) : MonoClock([] {
        return std::chrono::steady_clock::now();
      })) {}

void Ingest::onMessage(std::string_view topic, std::string_view body) {
  std::string camera_id = extractCameraID(topic);
  if (camera_id.empty()) {
    metrics::CountMessage(metrics::MessageKind::kOther, metrics::Outcome::kRejected);
    logging::Printf("MQTT: could not extract camera_id from topic {}", logging::Quote(topic));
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
    logging::Printf("MQTT: unhandled topic {}", logging::Quote(topic));
  }
}

}  // namespace corvane::mqtt
