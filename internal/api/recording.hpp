#pragma once
// Recording commands: POST /cameras/{id}/start and /stop send the command to
// the camera's node and, once the broker has confirmed it, record the manual
// action in recording_events. A command the broker did not take (not
// connected: at once; no confirmation within 3 s; refused) answers 502 with
// the cause in "details" and leaves recording_events unchanged.

#include <string_view>

#include "internal/db/db.hpp"
#include "internal/errors/error.hpp"
#include "internal/httpd/http.hpp"
#include "internal/mqtt/publisher.hpp"

namespace corvane::api {

// The recording endpoints send commands through the MQTT subscriber.
using mqtt::CommandPublisher;

// Async handlers: the answer is sent when the broker confirms the command
// (or it fails), without a thread waiting for it. The database write runs on
// the publisher's completion thread. `publisher` may be null: the database
// write is then the whole action.
httpd::AsyncHandler StartRecording(db::DB& db, CommandPublisher* publisher);
httpd::AsyncHandler StopRecording(db::DB& db, CommandPublisher* publisher);

}  // namespace corvane::api
