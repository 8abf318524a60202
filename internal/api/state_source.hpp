#pragma once
// What the MQTT side knows right now: whether the hub is connected to its
// broker (and since when), and which cameras it has heard a heartbeat from
// since start-up. The hub-state endpoint reads it; the broker's state is
// also broadcast on each change ("mqtt_connected", "mqtt_disconnected").
// Declared by the REST API and implemented by the MQTT side's Subscriber,
// so neither library depends on the other.

#include <string>
#include <string_view>
#include <vector>

#include "internal/json/writer.hpp"
#include "internal/timefmt/time.hpp"

namespace corvane::api {

// The hub's link to its broker.
struct LinkState {
  bool connected = false;
  std::string broker;   // the configured broker address, as written
  timefmt::Time since;  // the last change of `connected` (start-up before any)
};

// {"connected":..,"broker":..,"since":"<RFC 3339>"}
inline void WriteJSON(json::Writer& w, const LinkState& s) {
  // One key and its value a line.
  // clang-format off
  w.BeginObject()
      .Key("connected").Bool(s.connected)
      .Key("broker").String(s.broker)
      .Key("since").String(s.since.RFC3339())
      .EndObject();
  // clang-format on
}

// A camera heard since start-up, as the offline watchdog sees it.
struct HeardCamera {
  std::string camera_id;
  timefmt::Time last_heartbeat;  // hub clock
  // The watchdog reported it offline and no heartbeat came since.
  bool offline = false;
};

class StateSource {
 public:
  virtual ~StateSource() = default;
  virtual LinkState Link() const = 0;
  // Every camera with a heartbeat since start-up, in no particular order.
  virtual std::vector<HeardCamera> Heard() const = 0;
};

}  // namespace corvane::api
