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
  std::string_view log_error;  // when that write fails: "Error starting recording"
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

constexpr Action kStart{openManual, "Error starting recording",
                        "Recording started on {} ({} rows affected)", "start_recording",
                        "recording_started"};

constexpr Action kStop{closeManual, "Error stopping recording",
                       "Recording stopped on {} ({} rows affected)", "stop_recording",
                       "recording_stopped"};

// Writes the action's recording_events change and logs it; on failure
// answers 500 and returns false.
bool record(httpd::Response& res, db::DB& db, const std::string& id, const Action& action) {
  auto affected = action.write(db, id);
  if (!affected) {
    RespondDatabaseError(res, action.log_error, affected.error());
    return false;
  }
  logging::Log(fmt::runtime(action.log_done), id, *affected);
  return true;
}

httpd::AsyncHandler commandHandler(db::DB& db, CommandPublisher* publisher, const Action& action) {
  return [&db, publisher, &action](httpd::Request& req, httpd::Responder respond) {
    httpd::Response res;
    std::string id(req.Param("id"));
    // The registry may hold ids that cannot be topic levels (start-up warns
    // of each): publishing to one would cost the hub its broker connection.
    if (!validateCameraID(res, id) || !ValidateTopicLevel(res, id) ||
        !RequireRegisteredCamera(res, db, id)) {
      return respond(std::move(res));
    }

    if (!publisher) {
      // No broker side at all: the database write is the whole action.
      if (!record(res, db, id, action)) return respond(std::move(res));
      respondJSON(res, 200, CommandAnswer{id, action.status});
      return respond(std::move(res));
    }
    // A client that went away gets no command sent for it.
    if (req.Cancelled()) {
      logging::Log("Not sending {} to {}: the client went away", action.command, id);
      respondError(res, 502, "failed to send command to camera", {"the client went away"});
      return respond(std::move(res));
    }
    // The command goes first and the row follows only once the broker has
    // confirmed it: recording_events records what was asked of a camera,
    // never a command that was refused or timed out. No thread waits for the
    // broker: the answer goes out when the publication completes (at once
    // when the client is not connected, at most a few seconds later
    // otherwise).
    auto responder = std::make_shared<httpd::Responder>(std::move(respond));
    publisher->PublishCommandAsync(id, action.command, [&db, id, &action, responder](Status sent) {
      httpd::Response out;
      if (!sent) {
        logging::Log("Error sending {} to {}: {}", action.command, id, sent.error().text());
        respondError(out, 502, "failed to send command to camera", {sent.error().text()});
        // The dashboard tells a down broker from other failures by this.
        if (sent.error().Is(ErrorKind::kNotConnected)) {
          out.headers.Set("X-Error-Kind", "broker_not_connected");
        }
      } else if (record(out, db, id, action)) {
        respondJSON(out, 200, CommandAnswer{id, action.status});
      }
      (*responder)(std::move(out));
    });
  };
}

}  // namespace

httpd::AsyncHandler StartRecording(db::DB& db, CommandPublisher* publisher) {
  return commandHandler(db, publisher, kStart);
}

httpd::AsyncHandler StopRecording(db::DB& db, CommandPublisher* publisher) {
  return commandHandler(db, publisher, kStop);
}

}  // namespace corvane::api
