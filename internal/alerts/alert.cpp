/*
 * Turns alert kinds, severities and changes into their wire names and back, and writes an alert
 * and a notification body as JSON. Kind names live in a table indexed by the Kind enum, so
 * KindName and ParseKind agree only while the table order matches the enum's. The change writer
 * nests the alert writer and the camera status writer inside one object, and ChangeBody runs it on
 * a fresh writer and returns the text.
 */
#include "internal/alerts/alert.hpp"

namespace corvane::alerts {

namespace {

// Entry i is the name of Kind value i, so reordering either the enum or this table changes both
// names and parsing.
constexpr std::array<std::string_view, kKindCount> kKindNames = {
    "camera_offline",     "battery_low", "video_low",       "command_unconfirmed",
    "stopped_on_its_own", "broker_down", "storage_failing", "disk_low"};

void optionalTime(json::Writer& w, const std::optional<timefmt::Time>& t) {
  if (t) {
    w.String(t->RFC3339Millis());
  } else {
    w.Null();
  }
}

void optionalText(json::Writer& w, const std::optional<std::string>& s) {
  if (s) {
    w.String(*s);
  } else {
    w.Null();
  }
}

}  // namespace

// Looks up by the enum's numeric value: kBatteryLow is 1, so it gives "battery_low".
std::string_view KindName(Kind kind) { return kKindNames[static_cast<size_t>(kind)]; }

// Exact, case-sensitive match over the eight names; an unknown or empty name gives nullopt.
std::optional<Kind> ParseKind(std::string_view name) {
  for (size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

// Anything but kCritical prints as "warning".
std::string_view SeverityName(Severity severity) {
  return severity == Severity::kCritical ? "critical" : "warning";
}

std::optional<Severity> ParseSeverity(std::string_view name) {
  if (name == "warning") return Severity::kWarning;
  if (name == "critical") return Severity::kCritical;
  return std::nullopt;
}

std::string_view ChangeName(Change change) {
  switch (change) {
    case Change::kRaised:
      return "raised";
    case Change::kCleared:
      return "cleared";
    case Change::kAcked:
      return "acked";
  }
  // Reached only for a value outside the three enumerators.
  return "raised";
}

void WriteJSON(json::Writer& w, const Alert& a) {
  // Keys go out in a fixed order, and an absent optional is written as null rather than left out,
  // so readers always see every key.
  w.BeginObject().Key("id").Int(a.id).Key("kind").String(KindName(a.kind));
  w.Key("severity").String(SeverityName(a.severity)).Key("camera_id");
  optionalText(w, a.camera_id);
  w.Key("message").String(a.message).Key("raised_at").String(a.raised_at.RFC3339Millis());
  w.Key("cleared_at");
  optionalTime(w, a.cleared_at);
  w.Key("acked_at");
  optionalTime(w, a.acked_at);
  w.Key("acked_by");
  optionalText(w, a.acked_by);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const AlertChange& c) {
  w.BeginObject().Key("version").Int(kBodyVersion).Key("event").String(ChangeName(c.change));
  w.Key("alert");
  WriteJSON(w, c.alert);
  w.Key("camera");
  if (c.camera) {
    models::WriteJSON(w, *c.camera);
  } else {
    w.Null();
  }
  w.EndObject();
}

std::string ChangeBody(const AlertChange& c) {
  json::Writer w;
  WriteJSON(w, c);
  return w.Take();
}

}  // namespace corvane::alerts
