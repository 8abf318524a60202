#include "cmd/server/api_router.hpp"

#include "internal/api/cameras.hpp"
#include "internal/api/history.hpp"
#include "internal/api/openapi.hpp"
#include "internal/api/recording.hpp"
#include "internal/api/status.hpp"
#include "internal/auth/middleware.hpp"

namespace corvane::server {

std::shared_ptr<httpd::Router> apiRouter(events::Hub& hub, db::DB& db,
                                         mqtt::CommandPublisher* publisher) {
  using httpd::Exec;
  auto r = std::make_shared<httpd::Router>();
  r->Handle("GET", "/cameras", api::ListCameras(db), Exec::kBlocking);
  r->Handle("POST", "/cameras", api::RegisterCamera(db), Exec::kBlocking);
  r->Handle("GET", "/cameras/{id}", api::GetCameraDetail(db), Exec::kBlocking);
  r->HandleAsync("POST", "/cameras/{id}/start", api::StartRecording(db, publisher));
  r->HandleAsync("POST", "/cameras/{id}/stop", api::StopRecording(db, publisher));
  r->Handle("POST", "/cameras/{id}/status", api::PushStatus(db), Exec::kBlocking);
  r->HandleAll("/events/stream", hub.Handler());
  r->Handle("GET", "/cameras/{id}/history.csv", api::ExportHistory(db));
  r->Handle("GET", "/openapi.json", api::ServeOpenAPI());
  return r;
}

namespace {

void health(httpd::Request&, httpd::Response& res) {
  res.status = 200;
  res.headers.Set("Content-Type", "application/json");
  res.body = R"({"status":"ok"})";
}

}  // namespace

std::shared_ptr<httpd::Router> rootRouter(events::Hub& hub, db::DB& db,
                                          mqtt::CommandPublisher* publisher,
                                          const std::string& api_key, httpd::Handler dashboard) {
  auto root = std::make_shared<httpd::Router>();
  root->Handle("GET", "/health", health);
  root->Mount("/api/v1", apiRouter(hub, db, publisher), auth::Middleware(api_key));
  // The dashboard takes every other path.
  root->Mount("/", std::move(dashboard));
  return root;
}

}  // namespace corvane::server
