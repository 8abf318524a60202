#include "internal/api/recording.hpp"

#include "internal/api/respond.hpp"
#include "internal/api/validate.hpp"
#include "internal/logging/log.hpp"
#include "internal/store/store.hpp"

namespace corvane::api {
namespace {

struct CommandAnswer {
  std::string camera_id;
  std::string_view status;
};

void WriteJSON(json::Writer& w, const CommandAnswer& a) {
  w.BeginObject().Key("camera_id").String(a.camera_id).Key("status").String(a.status).EndObject();
}

// What differs between a start and a stop.
struct Action {
  // The recording_events write: returns the rows it changed.
  Result<int64_t> (*write)(db::DB& db, std::string_view camera_id);
  std::string_view log_error;  // when that write fails
  std::string_view log_done;   // "Recording started on %s (%d rows affected)"
  std::string_view command;
  std::string_view status;
};

Result<int64_t> openManual(db::DB& db, std::string_view camera_id) {
  return store::OpenRecording(db, camera_id, "manual");
}

// Closes every open period, whatever opened it.
Result<int64_t> closeManual(db::DB& db, std::string_view camera_id) {
  return store::CloseAllRecordings(db, camera_id, "manual");
}

constexpr Action kStart{openManual, "Error starting recording: {}",
                        "Recording started on {} ({} rows affected)", "start_recording",
                        "recording_started"};

constexpr Action kStop{closeManual, "Error stopping recording: {}",
                       "Recording stopped on {} ({} rows affected)", "stop_recording",
                       "recording_stopped"};

httpd::Handler Command(db::DB& db, CommandPublisher* publisher, const Action& action) {
  return [&db, publisher, &action](httpd::Request& req, httpd::Response& res) {
    std::string id(req.Param("id"));
    if (!ValidateCameraID(res, id)) return;
    if (!RequireRegisteredCamera(res, db, id)) return;

    // The database write always comes before the command; a failed command
    // leaves it in place.
    auto affected = action.write(db, id);
    if (!affected) {
      logging::Printf(fmt::runtime(action.log_error), affected.error().text());
      return RespondError(res, 500, "database error", {affected.error().text()});
    }
    logging::Printf(fmt::runtime(action.log_done), id, *affected);

    if (publisher) {
      if (Status sent = publisher->PublishCommand(id, action.command); !sent) {
        logging::Printf("Error sending {} to {}: {}", action.command, id, sent.error().text());
        return RespondError(res, 502, "failed to send command to camera", {sent.error().text()});
      }
    }
    RespondJSON(res, 200, CommandAnswer{id, action.status});
  };
}

}  // namespace

httpd::Handler StartRecording(db::DB& db, CommandPublisher* publisher) {
  return Command(db, publisher, kStart);
}

httpd::Handler StopRecording(db::DB& db, CommandPublisher* publisher) {
  return Command(db, publisher, kStop);
}

}  // namespace corvane::api
