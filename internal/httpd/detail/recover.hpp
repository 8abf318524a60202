#pragma once
// Recovery: an exception escaping a handler is reported to the service log
// with the stack, and the request is answered 500.

#include <exception>
#include <string_view>

#include "internal/httpd/http.hpp"

namespace corvane::httpd::detail {

// Writes "panic: <what>" and the stack of the failing request to the
// service log.
void ReportPanic(std::string_view what);

// Replaces the answer by a bare 500, except for an upgrade request, whose
// answer is left as the handler left it.
void Fail500(const Request& req, Response& res);

// Runs f; when it throws, reports the panic and answers 500.
template <typename F>
void Recover(Request& req, Response& res, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    ReportPanic(e.what());
    Fail500(req, res);
  } catch (...) {
    ReportPanic("unknown exception");
    Fail500(req, res);
  }
}

}  // namespace corvane::httpd::detail
