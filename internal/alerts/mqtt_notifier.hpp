#pragma once
// Alert changes on the hub's broker, for automation tools already there:
// each change on "corvane/hub/alerts" (QoS 1, the notification body of
// alert.hpp) and the active alerts as a retained JSON array on
// "corvane/hub/alerts/active" ("[]" when none), published again after every
// change and after each reconnection (a restarted broker may have lost it).
//
// A change that cannot be published is counted as failed and not sent
// again (the retained summary catches up). The first failure of an episode
// is logged, and the first success after it; not each try.
//
// Threads: Started, Notify and Tick come from the alerts' loop;
// publications complete on any thread.

#include <atomic>
#include <functional>
#include <map>
#include <string>

#include "internal/alerts/alert.hpp"
#include "internal/errors/error.hpp"
#include "internal/sync/mutex.hpp"

namespace corvane::alerts {

inline constexpr std::string_view kChangesTopic = "corvane/hub/alerts";
inline constexpr std::string_view kActiveTopic = "corvane/hub/alerts/active";

class MqttNotifier final : public Notifier {
 public:
  // Publishes `body` on `topic` at `qos`, retained or not, and calls `done`
  // once with the outcome, without waiting for the broker.
  using Publish = std::function<void(std::string topic, std::string body, int qos, bool retain,
                                     std::function<void(Status)> done)>;
  // Whether the broker link is up now.
  using Connected = std::function<bool()>;

  MqttNotifier(Publish publish, Connected connected);

  void Started(const std::vector<Alert>& active) override;
  void Notify(const AlertChange& change) override;
  void Tick() override;

  // The summary's body now: the active alerts, oldest first.
  std::string Summary() const;

 private:
  void publishSummary();
  // A publication's outcome: counts it and logs the episode's edges.
  void delivered(const Status& s);

  const Publish publish_;
  const Connected connected_;
  std::map<int64_t, Alert> active_;  // the loop's only
  bool was_connected_ = false;       // at the last Tick; the loop's only
  // The last summary's publication failed: publish it again once connected.
  std::atomic<bool> summary_due_{false};

  sync::Mutex mu_;  // a leaf
  bool failing_ CORVANE_GUARDED_BY(mu_) = false;
};

}  // namespace corvane::alerts
