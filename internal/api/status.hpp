#pragma once
// POST /cameras/{id}/status: a status sample reported over HTTP.

#include <functional>

#include "internal/httpd/http.hpp"
#include "pkg/models/camera.hpp"

namespace corvane::db {
class DB;
}  // namespace corvane::db

namespace corvane::api {

// `stored`, when set, hears each report stored (on the worker pool).
httpd::Handler PushStatus(db::DB& db, std::function<void(const models::StatusLog&)> stored = {});

// Truth values are stored as 1 and 0.
inline int boolToInt(bool b) { return b ? 1 : 0; }

}  // namespace corvane::api
