/*
 * Keeps the active alerts by id, updated on start and on each change, and publishes each change on
 * the changes topic and the whole map as a retained summary. Every outcome goes through delivered,
 * which counts it and logs only the edges of a failure episode. A failed summary sets
 * summary_due_, so the next connected Tick publishes it again.
 */
#include "internal/alerts/mqtt_notifier.hpp"

#include "internal/json/writer.hpp"
#include "internal/logging/log.hpp"
#include "internal/metrics/metrics.hpp"

namespace corvane::alerts {

MqttNotifier::MqttNotifier(Publish publish, Connected connected)
    : publish_(std::move(publish)), connected_(std::move(connected)) {}

void MqttNotifier::Started(const std::vector<Alert>& active) {
  for (const Alert& a : active) active_[a.id] = a;
  summary_due_ = true;
  Tick();
}

void MqttNotifier::Notify(const AlertChange& change) {
  const Alert& a = change.alert;
  if (a.Active()) {
    active_[a.id] = a;
  } else {
    active_.erase(a.id);
  }
  publish_(std::string(kChangesTopic), ChangeBody(change), 1, false,
           [this](Status s) { delivered(s); });
  publishSummary();
}

void MqttNotifier::Tick() {
  // A broker that restarted may have lost the retained summary.
  const bool connected = connected_();
  // Back is true only on a Tick that sees the link up after one that saw it down, including the
  // first connected Tick, since was_connected_ starts false.
  const bool back = connected && !was_connected_;
  was_connected_ = connected;
  if (connected && (summary_due_ || back)) publishSummary();
}

std::string MqttNotifier::Summary() const {
  json::Writer w;
  w.BeginArray();
  for (const auto& [id, a] : active_) WriteJSON(w, a);
  w.EndArray();
  return w.Take();
}

void MqttNotifier::publishSummary() {
  // Cleared before publishing, so a failure reported by the callback, even one called at once,
  // sets it again instead of being overwritten.
  summary_due_ = false;
  publish_(std::string(kActiveTopic), Summary(), 1, true, [this](Status s) {
    if (!s) summary_due_ = true;
    delivered(s);
  });
}

void MqttNotifier::delivered(const Status& s) {
  metrics::CountNotification(metrics::Channel::kMqtt,
                             s ? metrics::Delivery::kSent : metrics::Delivery::kFailed);
  bool log_failing = false;
  bool log_back = false;
  {
    sync::Lock lk(mu_);
    // Only the first failure of an episode logs; later failures find failing_ already set.
    if (!s && !failing_) log_failing = failing_ = true;
    if (s && failing_) {
      failing_ = false;
      log_back = true;
    }
  }
  // Logging happens after the lock is released, which keeps mu_ a leaf.
  if (log_failing) logging::Log("Alerts: MQTT notifications failing: {}", s.error().text());
  if (log_back) logging::Log("Alerts: MQTT notifications delivered again");
}

}  // namespace corvane::alerts
