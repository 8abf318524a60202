#pragma once
// GET /hub: what the hub knows right now, so that a page loaded at any time
// starts from the true state instead of waiting for the next event:
//
//   {"version":"1.2.0","started_at":"<RFC 3339>",
//    "mqtt":{"connected":true,"broker":"127.0.0.1:1883","since":"<RFC 3339>"},
//    "cameras":[{"camera_id":"cam-1","last_heartbeat":"<RFC 3339>"|null,
//                "state":"alive"|"offline"|"unknown"}, ...],
//    "storage":{"writable":true,"last_error":"<text>"|null,
//               "since":"<RFC 3339>","free_bytes":123|null}}
//
// With a command tracker, each camera entry also carries "command": its last
// recording command since start-up (rig::CommandState's JSON), or null.
//
// "cameras" holds every registered camera in camera-id order. Its state is
// "offline" when the watchdog reported it and no heartbeat came since,
// "alive" when a heartbeat came since start-up and it was not reported (the
// watchdog reports a camera within one scan of its heartbeats going
// silent), and "unknown" when no heartbeat came since start-up
// (last_heartbeat null).
//
// "storage" tells whether reports can be stored (db::StorageHealth):
// "writable" turns false at a write that fails for the storage (a full
// disk, an I/O error, a lock held too long) and true at the next report
// stored; "since" is its last change (start-up before any), "last_error" the
// newest such failure's text, "free_bytes" what the database's volume has
// left for the hub.

#include <string>

#include "internal/api/state_source.hpp"
#include "internal/httpd/http.hpp"
#include "internal/timefmt/time.hpp"

namespace corvane::db {
class DB;
}  // namespace corvane::db
namespace corvane::rig {
class CommandTracker;
}  // namespace corvane::rig

namespace corvane::api {

// Fixed for the life of the process.
struct HubInfo {
  std::string version;
  timefmt::Time started_at;
};

// `state` and `commands` (may be null) must outlive the handler.
httpd::Handler GetHubState(db::DB& db, HubInfo info, const StateSource& state,
                           const rig::CommandTracker* commands = nullptr);

}  // namespace corvane::api
