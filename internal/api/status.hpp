#pragma once
// POST /cameras/{id}/status: a status sample reported over HTTP.

#include "internal/httpd/http.hpp"

namespace corvane::db {
class DB;
}  // namespace corvane::db

namespace corvane::api {

httpd::Handler PushStatus(db::DB& db);

// Truth values are stored as 1 and 0.
inline int boolToInt(bool b) { return b ? 1 : 0; }

}  // namespace corvane::api
