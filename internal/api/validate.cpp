/*
 * Carries out the checks that handlers make before writing anything. Each check writes its own
 * 400, 404 or 500 through respondError or RespondDatabaseError and returns false, so the caller
 * only returns. The limits count bytes: camera id 64, friendly name 128, mode and resolution 32
 * each, and fps 0..240.
 */
#include "internal/api/validate.hpp"

#include <fmt/format.h>

#include "internal/api/respond.hpp"
#include "internal/api/topic_level.hpp"
#include "internal/store/store.hpp"

namespace corvane::api {
namespace {

constexpr size_t kMaxCameraIDBytes = 64;
constexpr size_t kMaxFriendlyNameBytes = 128;
constexpr size_t kMaxModeBytes = 32;
constexpr size_t kMaxResolutionBytes = 32;
constexpr int64_t kMaxFPS = 240;

}  // namespace

// Counts bytes only: a 64-byte id passes and a 65-byte one answers 400. The id's content is not
// checked here.
bool validateCameraID(httpd::Response& res, std::string_view camera_id) {
  if (camera_id.empty()) {
    respondError(res, 400, "camera_id is required");
    return false;
  }
  if (camera_id.size() > kMaxCameraIDBytes) {
    respondError(res, 400,
                 fmt::format("camera_id must be at most {} characters", kMaxCameraIDBytes));
    return false;
  }
  return true;
}

bool ValidateTopicLevel(httpd::Response& res, std::string_view camera_id) {
  // TopicLevelProblem returns empty for a usable id; otherwise its message becomes the 400 error
  // text.
  if (auto problem = TopicLevelProblem(camera_id); !problem.empty()) {
    respondError(res, 400, problem);
    return false;
  }
  return true;
}

bool RequireRegisteredCamera(httpd::Response& res, db::DB& db, const std::string& camera_id) {
  // A failed lookup answers 500 before the 404 case is reached, so a store error never reads as an
  // unknown camera.
  auto exists = store::CameraExists(db, camera_id);
  if (!exists) {
    RespondDatabaseError(res, "Error checking camera existence", exists.error());
    return false;
  }
  if (!*exists) {
    respondError(res, 404, "camera not found");
    return false;
  }
  return true;
}

bool validateCameraRegistration(httpd::Response& res, std::string_view camera_id,
                                std::string_view friendly_name) {
  // The checks run in order and stop at the first failure, so only one 400 is written.
  return validateCameraID(res, camera_id) && ValidateTopicLevel(res, camera_id) &&
         ValidateFriendlyName(res, friendly_name);
}

bool ValidateFriendlyName(httpd::Response& res, std::string_view friendly_name) {
  if (friendly_name.empty()) {
    respondError(res, 400, "friendly_name is required");
    return false;
  }
  if (friendly_name.size() > kMaxFriendlyNameBytes) {
    respondError(res, 400,
                 fmt::format("friendly_name must be at most {} characters", kMaxFriendlyNameBytes));
    return false;
  }
  return true;
}

bool validateStatusFields(httpd::Response& res, std::string_view mode, std::string_view resolution,
                          int64_t fps) {
  if (mode.size() > kMaxModeBytes) {
    respondError(res, 400, fmt::format("mode must be at most {} characters", kMaxModeBytes));
    return false;
  }
  if (resolution.size() > kMaxResolutionBytes) {
    respondError(res, 400,
                 fmt::format("resolution must be at most {} characters", kMaxResolutionBytes));
    return false;
  }
  // Zero is allowed; 240 passes and 241 answers 400.
  if (fps < 0 || fps > kMaxFPS) {
    respondError(res, 400, fmt::format("fps must be between {} and {}", 0, kMaxFPS));
    return false;
  }
  return true;
}

}  // namespace corvane::api
