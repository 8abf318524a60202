#pragma once
// The camera registry endpoints: list with latest status, registration and
// detail with recent history.

#include <optional>
#include <string_view>

#include "internal/db/db.hpp"
#include "internal/errors/error.hpp"
#include "internal/httpd/http.hpp"

namespace corvane::api {

// Every camera with its newest sample, by camera id: the columns of a
// CameraStatus, read through the (camera_id, recorded_at DESC) index, one
// probe per camera, so its cost does not grow with the stored history.
extern const std::string_view kLatestStatusQuery;

// GET /cameras: every camera with its newest sample, by camera id.
httpd::Handler ListCameras(db::DB& db);
// POST /cameras: registers a camera from {"camera_id","friendly_name","mac_address"}.
httpd::Handler RegisterCamera(db::DB& db);
// GET /cameras/{id}: the camera, its newest sample and up to 100 samples of
// the last 24 hours.
httpd::Handler GetCameraDetail(db::DB& db);

// True for SQLite's report of a violated UNIQUE or PRIMARY KEY constraint.
bool isUniqueConstraintErr(const std::optional<Error>& err);

}  // namespace corvane::api
