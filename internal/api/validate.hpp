#pragma once
// The checks every REST endpoint makes before it stores anything: camera
// ids, registration and status fields, and that the camera is registered.
//
// A check that returns false has written the whole answer (400, or as
// stated); the handler returns at once without writing anything more.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/httpd/http.hpp"

namespace corvane::db {
class DB;
}  // namespace corvane::db

namespace corvane::api {

// Present and at most 64 bytes.
bool validateCameraID(httpd::Response& res, std::string_view camera_id);
// Usable as one level of the camera's MQTT topics: no '#', '+', '/' or
// control characters (see TopicLevelProblem).
bool ValidateTopicLevel(httpd::Response& res, std::string_view camera_id);
// A valid camera id that can be a topic level, and a valid friendly name.
bool validateCameraRegistration(httpd::Response& res, std::string_view camera_id,
                                std::string_view friendly_name);
// A friendly name present and at most 128 bytes.
bool ValidateFriendlyName(httpd::Response& res, std::string_view friendly_name);
// Mode and resolution at most 32 bytes each, fps within 0..240.
bool validateStatusFields(httpd::Response& res, std::string_view mode, std::string_view resolution,
                          int64_t fps);

// True when the camera is registered. Otherwise answers 404 "camera not
// found", or 500 "database error" when the check itself fails (logged as
// "Error checking camera existence: ...").
bool RequireRegisteredCamera(httpd::Response& res, db::DB& db, const std::string& camera_id);

}  // namespace corvane::api
