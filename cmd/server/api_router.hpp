#pragma once
// The REST API's route table, mounted at /api/v1 behind the API-key check.

#include <memory>
#include <string>

#include "internal/db/db.hpp"
#include "internal/events/hub.hpp"
#include "internal/httpd/router.hpp"
#include "internal/mqtt/publisher.hpp"

namespace corvane::server {

// Handlers that touch the database run on the worker pool; the recording
// commands, which may wait seconds on the broker, on a pool of their own, so
// they never hold up the rest of the API. `publisher` may be null (commands
// are then only recorded).
std::shared_ptr<httpd::Router> apiRouter(events::Hub& hub, db::DB& db,
                                         mqtt::CommandPublisher* publisher);

// The whole route table: GET /health, the API under /api/v1 behind the
// API-key check (an empty key leaves it open), and `dashboard` for every
// other path.
std::shared_ptr<httpd::Router> rootRouter(events::Hub& hub, db::DB& db,
                                          mqtt::CommandPublisher* publisher,
                                          const std::string& api_key, httpd::Handler dashboard);

}  // namespace corvane::server
