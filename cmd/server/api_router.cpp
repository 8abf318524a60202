#include "cmd/server/api_router.hpp"

#include "internal/api/cameras.hpp"
#include "internal/api/recording.hpp"
#include "internal/api/status.hpp"

namespace corvane::server {

std::shared_ptr<httpd::Router> apiRouter(events::Hub& hub, db::DB& db,
                                         mqtt::CommandPublisher* publisher,
                                         const mqtt::StateSource& state, api::HubInfo info,
                                         bool stream_any_origin) {
  using httpd::Exec;
  auto r = std::make_shared<httpd::Router>();
  r->Handle("GET", "/cameras", api::ListCameras(db), Exec::kBlocking);
  r->Handle("POST", "/cameras", api::RegisterCamera(db), Exec::kBlocking);
  r->Handle("GET", "/cameras/{id}", api::GetCameraDetail(db), Exec::kBlocking);
  // The commands ignore any body: one that is slow or broken cannot hold them.
  r->HandleAsync("POST", "/cameras/{id}/start", api::StartRecording(db, publisher),
                 httpd::Body::kIgnored);
  r->HandleAsync("POST", "/cameras/{id}/stop", api::StopRecording(db, publisher),
                 httpd::Body::kIgnored);
  r->Handle("POST", "/cameras/{id}/status", api::PushStatus(db), Exec::kBlocking);
  r->HandleAll("/events/stream", hub.Handler(stream_any_origin));
  r->Handle("GET", "/hub", api::GetHubState(db, std::move(info), state), Exec::kBlocking);
  return r;
}

}  // namespace corvane::server
