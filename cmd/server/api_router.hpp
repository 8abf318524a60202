#pragma once
// The REST API's route table, mounted at /api/v1 behind the API-key check.

#include <memory>

#include "internal/api/hub_state.hpp"
#include "internal/db/db.hpp"
#include "internal/events/hub.hpp"
#include "internal/httpd/router.hpp"
#include "internal/mqtt/publisher.hpp"
#include "internal/mqtt/state.hpp"

namespace corvane::server {

// Handlers that touch the database run on the worker pool; the recording
// commands answer when the broker has confirmed, without a thread waiting,
// so they never hold up the rest of the API. `publisher` may be null (commands
// are then only recorded). `state` (the MQTT side's) must outlive the router.
// `stream_any_origin` lets pages of any site read the event stream
// (events::Hub::Handler): only behind an API key.
std::shared_ptr<httpd::Router> apiRouter(events::Hub& hub, db::DB& db,
                                         mqtt::CommandPublisher* publisher,
                                         const mqtt::StateSource& state, api::HubInfo info,
                                         bool stream_any_origin = false);

}  // namespace corvane::server
