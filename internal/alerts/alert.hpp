#pragma once
// An alert: something the operator should know about a camera or the hub,
// raised once when its condition starts and cleared once when it ends.
//
// {"id":7,"kind":"battery_low","severity":"warning","camera_id":"cam-1",
//  "message":"Stage left (cam-1): battery at 14%","raised_at":"<RFC 3339>",
//  "cleared_at":null,"acked_at":null,"acked_by":null}
// Times in UTC with milliseconds; camera_id null for the hub's own alerts.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/json/writer.hpp"
#include "internal/timefmt/time.hpp"
#include "pkg/models/camera.hpp"

namespace corvane::alerts {

// In the order of the metrics' kind labels.
enum class Kind {
  kCameraOffline,
  kBatteryLow,
  kVideoLow,
  kCommandUnconfirmed,
  kStoppedOnItsOwn,
  kBrokerDown,
  kStorageFailing,
  kDiskLow,
};
inline constexpr size_t kKindCount = 8;

enum class Severity { kWarning, kCritical };

// "camera_offline", "battery_low", ...
std::string_view KindName(Kind kind);
std::optional<Kind> ParseKind(std::string_view name);
// "warning", "critical".
std::string_view SeverityName(Severity severity);
std::optional<Severity> ParseSeverity(std::string_view name);

struct Alert {
  int64_t id = 0;
  Kind kind = Kind::kCameraOffline;
  Severity severity = Severity::kWarning;
  std::optional<std::string> camera_id = {};  // none: about the hub itself
  std::string message = {};
  timefmt::Time raised_at = {};
  std::optional<timefmt::Time> cleared_at = {};
  std::optional<timefmt::Time> acked_at = {};
  std::optional<std::string> acked_by = {};

  bool Active() const { return !cleared_at.has_value(); }
};

void WriteJSON(json::Writer& w, const Alert& a);

inline constexpr std::string_view kEventAlertRaised = "alert_raised";
inline constexpr std::string_view kEventAlertCleared = "alert_cleared";
inline constexpr std::string_view kEventAlertAcked = "alert_acked";

// What happened to an alert, as notifications tell it.
enum class Change { kRaised, kCleared, kAcked };
// "raised", "cleared", "acked".
std::string_view ChangeName(Change change);

struct AlertChange {
  Change change = Change::kRaised;
  Alert alert;
  // The camera's latest status; none for a hub-wide alert or a camera that
  // cannot be read.
  std::optional<models::CameraStatus> camera;
};

// The versioned body a notification carries:
// {"version":1,"event":"raised","alert":{...},"camera":{...}|null}
inline constexpr int kBodyVersion = 1;
void WriteJSON(json::Writer& w, const AlertChange& c);
std::string ChangeBody(const AlertChange& c);

// Where changes are handed off for delivery (the MQTT topics, webhooks).
// Notify is called from the alerts' own thread, one change at a time in
// order, and must not wait for the network: queue and return.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // The alerts active at start-up, oldest first; before any Notify.
  virtual void Started(const std::vector<Alert>& /*active*/) {}
  virtual void Notify(const AlertChange& change) = 0;
  // Every second or so, for work to try again.
  virtual void Tick() {}
};

}  // namespace corvane::alerts
