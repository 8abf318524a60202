#pragma once
// Recording commands: POST /cameras/{id}/start and /stop send the command to
// the camera's node and, once the broker has confirmed it, record the manual
// action in recording_events. A command the broker did not take (not
// connected: at once; no confirmation within 3 s; refused) answers 502 with
// the cause in "details" and leaves recording_events unchanged; the 502 for
// a broker the hub is not connected to carries the header
// "X-Error-Kind: broker_not_connected".

#include <string_view>

#include "internal/api/command_publisher.hpp"
#include "internal/errors/error.hpp"
#include "internal/httpd/http.hpp"

namespace corvane::db {
class DB;
}  // namespace corvane::db

namespace corvane::api {

// Async handlers: the answer is sent when the broker confirms the command
// (or it fails), without a thread waiting for it. The database write runs on
// the publisher's completion thread. `publisher` may be null: the database
// write is then the whole action.
httpd::AsyncHandler StartRecording(db::DB& db, CommandPublisher* publisher);
httpd::AsyncHandler StopRecording(db::DB& db, CommandPublisher* publisher);

}  // namespace corvane::api
