#pragma once
// Alerts (alerts::Engine):
//   GET  /alerts[?active=true&camera=<id>&limit=&before=]  newest first (by raised_at,
//        then id); limit 1..1000, default 100; before: only alerts with a smaller id;
//        the alerts the engine could not store yet are listed too
//   POST /alerts/{id}/ack  200 with the alert, acknowledged by the client's address
//        (again: 200 unchanged); 404 for an unknown alert

#include "internal/httpd/http.hpp"

namespace corvane::alerts {
class Engine;
}
namespace corvane::db {
class DB;
}

namespace corvane::api {

// `db` and `engine` must outlive the handlers.
httpd::Handler ListAlerts(db::DB& db, const alerts::Engine& engine);
httpd::Handler AckAlert(alerts::Engine& engine);

}  // namespace corvane::api
