/*
 * Builds the GET /hub answer. The registered cameras read from the database drive the loop; each
 * is matched by camera id with the heartbeats StateSource reports and, when a tracker is given,
 * its last command. Cameras that were heard but are not registered are left out. The MQTT link and
 * storage state are read once per request, and the whole answer is written as one JSON object.
 */
#include "internal/api/hub_state.hpp"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/api/respond.hpp"
#include "internal/db/db.hpp"
#include "internal/rig/command_tracker.hpp"
#include "internal/store/store.hpp"

namespace corvane::api {
namespace {

struct CameraState {
  std::string camera_id;
  std::optional<timefmt::Time> last_heartbeat;  // none since start-up
  // Only the literals "unknown", "offline" and "alive" are ever assigned, so the view never
  // dangles.
  std::string_view state;
  std::optional<rig::CommandState> command;  // none since start-up
};

struct HubStateAnswer {
  // A reference is enough: the answer lives only within one handler call, and the handler's
  // captured info outlives it.
  const HubInfo& info;
  LinkState mqtt;
  std::vector<CameraState> cameras;
  bool with_commands = false;
  db::StorageState storage;
};

void writeStorage(json::Writer& w, const db::StorageState& s) {
  w.BeginObject().Key("writable").Bool(s.writable).Key("last_error");
  // Absent values are written as null rather than left out, so every key is always present.
  if (s.last_error) {
    w.String(*s.last_error);
  } else {
    w.Null();
  }
  w.Key("since").String(s.since.RFC3339()).Key("free_bytes");
  if (s.free_bytes) {
    w.Uint(*s.free_bytes);
  } else {
    w.Null();
  }
  w.EndObject();
}

void WriteJSON(json::Writer& w, const HubStateAnswer& a) {
  // One key and its value a line.
  // clang-format off
  w.BeginObject()
      .Key("version").String(a.info.version)
      .Key("started_at").String(a.info.started_at.RFC3339())
      .Key("mqtt");
  // clang-format on
  WriteJSON(w, a.mqtt);
  w.Key("cameras").BeginArray();
  for (const CameraState& c : a.cameras) {
    w.BeginObject().Key("camera_id").String(c.camera_id).Key("last_heartbeat");
    if (c.last_heartbeat) {
      w.String(c.last_heartbeat->RFC3339());
    } else {
      w.Null();
    }
    w.Key("state").String(c.state);
    // Without a tracker the "command" key is left out entirely; null means a tracker exists but
    // has seen no command for that camera.
    if (a.with_commands) {
      w.Key("command");
      if (c.command) {
        rig::WriteJSON(w, *c.command);
      } else {
        w.Null();
      }
    }
    w.EndObject();
  }
  w.EndArray().Key("storage");
  writeStorage(w, a.storage);
  w.EndObject();
}

}  // namespace

httpd::Handler GetHubState(db::DB& db, HubInfo info, const StateSource& state,
                           const rig::CommandTracker* commands) {
  return [&db, info = std::move(info), &state, commands](httpd::Request&, httpd::Response& res) {
    // The registry in camera-id order (the camera list's own order).
    auto list = store::LatestStatusPerCamera(db);
    if (!list) {
      return RespondDatabaseError(res, "Error reading hub state", list.error());
    }
    std::unordered_map<std::string, HeardCamera> heard;
    for (HeardCamera& h : state.Heard()) {
      // The id is copied first because the order in which emplace's arguments are evaluated is
      // unspecified, and h is moved from; with a duplicate id, emplace keeps the first entry.
      std::string id = h.camera_id;
      heard.emplace(std::move(id), std::move(h));
    }

    std::unordered_map<std::string, rig::CommandState> last_commands;
    if (commands) last_commands = commands->LastOfEach();

    HubStateAnswer answer{info, state.Link(), {}, commands != nullptr, db.Storage().State()};
    answer.cameras.reserve(list->cameras.size());
    for (const models::CameraStatus& c : list->cameras) {
      // A registered camera with no heartbeat since start-up stays "unknown", with null
      // last_heartbeat and null command.
      CameraState cs{c.camera_id, std::nullopt, "unknown", std::nullopt};
      if (auto it = heard.find(c.camera_id); it != heard.end()) {
        cs.last_heartbeat = it->second.last_heartbeat;
        cs.state = it->second.offline ? "offline" : "alive";
      }
      if (auto it = last_commands.find(c.camera_id); it != last_commands.end()) {
        cs.command = it->second;
      }
      answer.cameras.push_back(std::move(cs));
    }
    respondJSON(res, 200, answer);
  };
}

}  // namespace corvane::api
