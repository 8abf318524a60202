#include "cmd/server/api_router.hpp"

#include "cmd/server/metrics_page.hpp"
#include "internal/api/alerts.hpp"
#include "internal/api/cameras.hpp"
#include "internal/api/history.hpp"
#include "internal/api/openapi.hpp"
#include "internal/api/recording.hpp"
#include "internal/api/status.hpp"
#include "internal/api/takes.hpp"
#include "internal/auth/cross_site.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/db/interrupt.hpp"
#include "internal/rig/rig.hpp"

namespace corvane::server {
namespace {

// Runs `handler` with the database statements it makes on its own thread
// interruptible by the request's cancellation: a client that goes away
// stops the statement in progress, and the later ones fail at once.
httpd::AsyncHandler interruptedWhenClientGoes(httpd::AsyncHandler handler) {
  return [handler = std::move(handler)](httpd::Request& req, httpd::Responder respond) {
    auto interrupter = std::make_shared<db::Interrupter>();
    req.OnCancel([interrupter] { interrupter->Interrupt(); });
    db::InterruptScope scope(interrupter);
    handler(req, std::move(respond));
  };
}

// 503 while reports cannot be stored, so that a service manager's or a
// proxy's health check sees what the rest of the API does not show.
httpd::Handler health(const db::DB& db) {
  return [&db](httpd::Request&, httpd::Response& res) {
    res.headers.Set("Content-Type", "application/json");
    if (db.Storage().Writable()) {
      res.status = 200;
      res.body = R"({"status":"ok"})";
    } else {
      res.status = 503;
      res.body = R"({"status":"storage_unwritable"})";
    }
  };
}

}  // namespace

std::shared_ptr<httpd::Router> apiRouter(events::Hub& hub, db::DB& db,
                                         api::CommandPublisher* publisher,
                                         const api::StateSource& state, api::HubInfo info,
                                         bool stream_any_origin, rig::Rig* rig,
                                         size_t max_downloads, ApiHooks hooks,
                                         alerts::Engine* alerts) {
  using httpd::Exec;
  if (rig) publisher = &rig->commands();
  auto r = std::make_shared<httpd::Router>();
  r->Handle("GET", "/cameras", api::ListCameras(db), Exec::kBlocking);
  r->Handle("POST", "/cameras", api::RegisterCamera(db), Exec::kBlocking);
  r->Handle("GET", "/cameras/{id}", api::GetCameraDetail(db), Exec::kBlocking);
  r->Handle("PATCH", "/cameras/{id}", api::UpdateCamera(db, hub), Exec::kBlocking);
  std::function<void(const std::string&)> forget =
      [rig, removed = std::move(hooks.camera_removed)](const std::string& id) {
        if (rig) rig->commands().Forget(id);
        if (removed) removed(id);
      };
  r->Handle("DELETE", "/cameras/{id}", api::RemoveCamera(db, hub, std::move(forget)),
            Exec::kBlocking);
  // The commands ignore any body: one that is slow or broken cannot hold them.
  r->HandleAsync("POST", "/cameras/{id}/start",
                 interruptedWhenClientGoes(api::StartRecording(db, publisher)),
                 httpd::Body::kIgnored);
  r->HandleAsync("POST", "/cameras/{id}/stop",
                 interruptedWhenClientGoes(api::StopRecording(db, publisher)),
                 httpd::Body::kIgnored);
  r->Handle("POST", "/cameras/{id}/status", api::PushStatus(db, std::move(hooks.report_pushed)),
            Exec::kBlocking);
  r->HandleAll("/events/stream", hub.Handler(stream_any_origin));
  r->Handle("GET", "/hub",
            api::GetHubState(db, std::move(info), state, rig ? &rig->commands() : nullptr),
            Exec::kBlocking);
  r->Handle("GET", "/cameras/{id}/history.csv", api::ExportHistory(db, max_downloads));
  r->Handle("GET", "/openapi.json", api::ServeOpenAPI());
  if (rig) {
    r->Handle("GET", "/readiness", api::GetReadiness(*rig), Exec::kBlocking);
    r->HandleAsync("POST", "/takes", api::StartTake(*rig));
    r->Handle("GET", "/takes", api::ListTakes(*rig), Exec::kBlocking);
    // Before /takes/{id}, which "7.csv" would match too.
    r->Handle("GET", "/takes/{id}.csv", api::ExportTakeCSV(*rig), Exec::kBlocking);
    r->Handle("GET", "/takes/{id}", api::GetTake(*rig), Exec::kBlocking);
    r->HandleAsync("POST", "/takes/{id}/stop", api::StopTake(*rig), httpd::Body::kIgnored);
  }
  if (alerts) {
    r->Handle("GET", "/alerts", api::ListAlerts(db, *alerts), Exec::kBlocking);
    r->Handle("POST", "/alerts/{id}/ack", api::AckAlert(*alerts), Exec::kBlocking);
  }
  return r;
}

std::shared_ptr<httpd::Router> RootRouter(events::Hub& hub, db::DB& db,
                                          api::CommandPublisher* publisher,
                                          const api::StateSource& state, RootOptions options,
                                          httpd::Handler dashboard) {
  auto root = std::make_shared<httpd::Router>();
  root->Handle("GET", "/health", health(db));
  // Pages of other sites may neither send commands nor, without a key,
  // read the event stream.
  root->Mount(
      "/api/v1",
      apiRouter(hub, db, publisher, state, std::move(options.info),
                /*stream_any_origin=*/!options.api_key.empty(), options.rig, options.max_downloads,
                std::move(options.hooks), options.alerts),
      auth::RefuseCrossSite(auth::Middleware(options.api_key), std::move(options.allowed_hosts)));
  AddMetricsPage(*root, options.api_key, std::move(options.scrape));
  // The dashboard takes every other path.
  root->Mount("/", std::move(dashboard));
  return root;
}

}  // namespace corvane::server
