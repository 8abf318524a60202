#pragma once
// The hub's route table: the REST API, mounted at /api/v1 behind the API-key
// check, and the root around it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cmd/server/metrics_page.hpp"
#include "internal/api/command_publisher.hpp"
#include "internal/api/history.hpp"
#include "internal/api/hub_state.hpp"
#include "internal/api/state_source.hpp"
#include "internal/db/db.hpp"
#include "internal/events/hub.hpp"
#include "internal/httpd/allowed_hosts.hpp"
#include "internal/httpd/router.hpp"
#include "pkg/models/camera.hpp"

namespace corvane::rig {
class Rig;
}
namespace corvane::alerts {
class Engine;
}

namespace corvane::server {

// Handlers that touch the database run on the worker pool; the recording
// commands answer when the broker has confirmed, without a thread waiting,
// so they never hold up the rest of the API. `publisher` may be null (commands
// are then only recorded). `state` (the MQTT side's) must outlive the router.
// `stream_any_origin` lets pages of any site read the event stream
// (events::Hub::Handler): only behind an API key. With a `rig` (which must
// outlive the router) the recording commands go through its command tracker
// (which publishes through the rig's own publisher, not `publisher`), GET
// /hub reports each camera's last command, and the readiness and takes
// routes are served. `max_downloads` caps the history downloads served at
// once (api::ExportHistory). With `alerts` (which must outlive the router)
// the alerts routes are served.
// `hooks` hear what the API changed that is also kept in memory elsewhere.
struct ApiHooks {
  // A status report pushed over the API was stored.
  std::function<void(const models::StatusLog&)> report_pushed;
  // A camera was removed.
  std::function<void(const std::string& id)> camera_removed;
};
std::shared_ptr<httpd::Router> apiRouter(events::Hub& hub, db::DB& db,
                                         api::CommandPublisher* publisher,
                                         const api::StateSource& state, api::HubInfo info,
                                         bool stream_any_origin = false, rig::Rig* rig = nullptr,
                                         size_t max_downloads = api::kDefaultMaxDownloads,
                                         ApiHooks hooks = {}, alerts::Engine* alerts = nullptr);

struct RootOptions {
  std::string api_key;               // empty: the API and the metrics page are open
  api::HubInfo info;                 // what GET /api/v1/hub reports of the hub itself
  Scrape scrape;                     // the metrics page's live values (see metrics_page.hpp)
  rig::Rig* rig = nullptr;           // commands followed, readiness, takes (see apiRouter)
  alerts::Engine* alerts = nullptr;  // the alerts routes (see apiRouter)
  size_t max_downloads = api::kDefaultMaxDownloads;  // history downloads at once
  // The configured host names, which a write's Origin may name besides the
  // request's own Host (auth::RefuseCrossSite).
  std::optional<httpd::AllowedHosts> allowed_hosts{};
  ApiHooks hooks{};  // see apiRouter
};

// The whole route table: GET /health, the API under /api/v1 behind the
// API-key and cross-site checks, GET /metrics, and `dashboard` for every
// other path.
std::shared_ptr<httpd::Router> RootRouter(events::Hub& hub, db::DB& db,
                                          api::CommandPublisher* publisher,
                                          const api::StateSource& state, RootOptions options,
                                          httpd::Handler dashboard);

}  // namespace corvane::server
