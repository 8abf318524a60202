#pragma once
// The camera registry endpoints: list with latest status, registration and
// detail with recent history.

#include <functional>
#include <optional>
#include <string>

#include "internal/errors/error.hpp"
#include "internal/httpd/http.hpp"

namespace corvane::db {
class DB;
}  // namespace corvane::db
namespace corvane::events {
class Hub;
}  // namespace corvane::events

namespace corvane::api {

// GET /cameras: every camera with its newest sample, by camera id.
httpd::Handler ListCameras(db::DB& db);
// POST /cameras: registers a camera from {"camera_id","friendly_name","mac_address"}.
httpd::Handler RegisterCamera(db::DB& db);
// GET /cameras/{id}: the camera, its newest sample and its history, newest
// first: up to 100 samples of the last 24 hours (database clock). The query
// parameter `since` (RFC 3339) takes the place of the 24 hours, `limit`
// (1..10000) of the 100; a bad value of either is answered 400 ("invalid
// since" / "invalid limit"), other parameters are ignored.
httpd::Handler GetCameraDetail(db::DB& db);

// PATCH /cameras/{id}: renames the camera from {"friendly_name"} (the
// registration's rules for the name); answers 200 with the camera and
// broadcasts "camera_updated" (the camera, mac_address "" when it has none).
// Unknown id: 404 "camera not found".
httpd::Handler UpdateCamera(db::DB& db, events::Hub& hub);
// DELETE /cameras/{id}: deletes the camera with its samples and recording
// periods in one transaction; answers 204 and broadcasts "camera_removed"
// ({"camera_id"}). While the camera has an open recording period: 409
// "camera is recording", nothing deleted. Unknown id: 404. Ids that cannot
// be topic levels are accepted, so that rows from before can be removed.
// `removed` (may be empty) is told the id once the camera is gone.
httpd::Handler RemoveCamera(db::DB& db, events::Hub& hub,
                            std::function<void(const std::string& id)> removed);

// True for the database's report of a violated UNIQUE or PRIMARY KEY
// constraint (ErrorKind::kUniqueViolation).
bool isUniqueConstraintErr(const std::optional<Error>& err);

}  // namespace corvane::api
