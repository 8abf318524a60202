#pragma once
// POST /cameras/{id}/status: a status sample reported over HTTP.

#include "internal/db/db.hpp"
#include "internal/httpd/http.hpp"

namespace corvane::api {

httpd::Handler PushStatus(db::DB& db);

}  // namespace corvane::api
