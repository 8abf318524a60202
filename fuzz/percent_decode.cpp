// Request targets: the path the router matches and its percent-decoded form
// (httpd::SplitTarget), and the query values the camera detail and the
// history export decode ("since", "until", "limit"), through their real
// handlers on a real database holding one camera. A query the handlers do
// not take is answered 400, never 500.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "check.hpp"
#include "internal/api/cameras.hpp"
#include "internal/api/history.hpp"
#include "internal/db/db.hpp"
#include "internal/httpd/http.hpp"
#include "internal/httpd/steps.hpp"
#include "internal/store/store.hpp"

using corvane::fuzz::Check;
namespace api = corvane::api;
namespace db = corvane::db;
namespace httpd = corvane::httpd;

namespace {

struct Handlers {
  std::unique_ptr<db::DB> database;
  httpd::Handler detail;
  httpd::Handler history;
};

// A database in a folder of its own, removed when the run ends.
Handlers& setup() {
  static char dir[] = "/tmp/corvane-fuzz-XXXXXX";
  static Handlers h = [] {
    Check(mkdtemp(dir) != nullptr, "a temporary folder");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    Handlers out;
    auto opened = db::Open(std::string(dir) + "/fuzz.db");
    Check(opened.has_value(), "the database opens");
    out.database = std::move(*opened);
    Check(
        corvane::store::InsertCamera(*out.database, "cam-1", "Camera 1", std::nullopt).has_value(),
        "the camera is registered");
    out.detail = api::GetCameraDetail(*out.database);
    out.history = api::ExportHistory(*out.database);
    return out;
  }();
  return h;
}

int answer(const httpd::Handler& handler, std::string_view target) {
  httpd::Request req;
  req.method = "GET";
  req.target = std::string(target);
  req.params["id"] = "cam-1";
  httpd::Response res;
  handler(req, res);
  return res.status == 0 ? 200 : res.status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view target = corvane::fuzz::Text(data, size);
  if (auto paths = httpd::SplitTarget(target)) {
    Check(!paths->routing.empty() && !paths->decoded.empty(), "a path is never empty");
    Check(paths->decoded.size() <= paths->routing.size(), "decoding never lengthens a path");
  }

  if (target.find('?') == std::string_view::npos) return 0;
  Handlers& h = setup();
  const int detail = answer(h.detail, target);
  Check(detail == 200 || detail == 400, "the camera detail answers 200 or 400");
  const int history = answer(h.history, target);
  Check(history == 200 || history == 400, "the history export answers 200 or 400");
  return 0;
}
