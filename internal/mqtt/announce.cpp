// Announcements: a node's MAC address is its camera's lasting identity; the
// topic's camera id is the name it reports under now. Known cameras get their
// friendly name refreshed, new ones are registered, a camera registered
// without a MAC address takes the one announced under its id, and a camera
// whose MAC address shows up under a new id moves there with its history.

#include <fmt/format.h>

#include "internal/events/hub.hpp"
#include "internal/logging/log.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/mqtt/ingest.hpp"
#include "internal/mqtt/payloads.hpp"
#include "internal/store/store.hpp"

namespace corvane::mqtt {

void Ingest::handleAnnounce(const std::string& camera_id, std::string_view body) {
  forgetBatch();  // it may rename, move or add a camera
  const std::string cut = logging::Cut(camera_id);
  auto p = DecodeAnnounce(body);
  if (!p) {
    metrics::CountMessage(metrics::MessageKind::kAnnounce, metrics::Outcome::kRejected);
    turnedAway(
        "announce parse error", cut,
        fmt::format("MQTT announce parse error for {}: {}", cut, logging::Cut(p.error().text())),
        fmt::format("more announce parse errors for {}", cut));
    return;
  }
  if (p->mac_address.empty()) {
    metrics::CountMessage(metrics::MessageKind::kAnnounce, metrics::Outcome::kRejected);
    turnedAway("announce without mac_address", cut,
               fmt::format("MQTT announce missing mac_address from {}", cut),
               fmt::format("more announcements without mac_address from {}", cut));
    return;
  }
  const std::string mac = logging::Cut(p->mac_address);
  const std::string name = logging::Cut(p->friendly_name);

  // A failed lookup counts as an unknown MAC address.
  std::optional<std::string> holder;
  if (auto id = store::FindCameraByMac(db_, p->mac_address)) {
    holder = std::move(*id);
  } else if (!id.error().Is(ErrorKind::kNoRows)) {
    logging::Log("MQTT announce lookup error for {}: {}", mac, id.error().text());
  }

  if (holder == camera_id) {
    if (auto r = store::RenameCamera(db_, camera_id, p->friendly_name); !r) {
      metrics::CountMessage(metrics::MessageKind::kAnnounce, metrics::Outcome::kError);
      logging::Log("MQTT announce update error for {}: {}", cut, r.error().text());
      return;
    }
    metrics::CountMessage(metrics::MessageKind::kAnnounce, metrics::Outcome::kStored);
    logging::Log("MQTT announce: camera {} ({}) re-connected", cut, name);
    return;
  }

  if (holder) {
    auto moved = store::MoveCamera(db_, *holder, camera_id, p->friendly_name, p->mac_address);
    if (!moved) {
      metrics::CountMessage(metrics::MessageKind::kAnnounce, metrics::Outcome::kError);
      logging::Log("MQTT announce: moving {} to {} failed: {}", *holder, cut, moved.error().text());
      return;
    }
    if (!moved->moved) {
      metrics::CountMessage(metrics::MessageKind::kAnnounce, metrics::Outcome::kRejected);
      logging::Log("MQTT announce: cannot move {} to {}: {} belongs to another camera", *holder,
                   cut, cut);
      return;
    }
    metrics::CountMessage(metrics::MessageKind::kAnnounce, metrics::Outcome::kStored);
    logging::Log(
        "MQTT announce: camera {} moved to {} ({}) with {} status samples and {} recording "
        "periods",
        *holder, cut, name, moved->samples, moved->periods);
    ForgetReports(*holder);
    out().Broadcast(events::kEventCameraRemoved, models::RemovedCamera{*holder});
    if (auto camera = cameraForEvent(camera_id, events::kEventCameraRegistered)) {
      out().Broadcast(events::kEventCameraRegistered, *camera);
    }
    return;
  }

  // A camera registered over REST (or from its reports) without a MAC
  // address takes the one it announces; its name is refreshed as for a
  // known camera.
  auto attached = store::AttachMacAddress(db_, camera_id, p->friendly_name, p->mac_address);
  if (!attached) {
    logging::Log("MQTT announce update error for {}: {}", cut, attached.error().text());
    return;
  }
  if (*attached > 0) {
    logging::Log("MQTT announce: MAC address {} attached to camera {} ({})", mac, cut, name);
    return;
  }

  if (Status s = store::InsertAnnouncedCamera(db_, camera_id, p->friendly_name, p->mac_address);
      !s) {
    metrics::CountMessage(metrics::MessageKind::kAnnounce, metrics::Outcome::kError);
    logging::Log("MQTT announce insert error for {}: {}", mac, s.error().text());
    return;
  }
  metrics::CountMessage(metrics::MessageKind::kAnnounce, metrics::Outcome::kStored);
  logging::Log("MQTT announce: new camera registered as {} ({})", cut, name);

  auto camera = cameraForEvent(camera_id, events::kEventCameraRegistered);
  if (!camera) return;
  out().Broadcast(events::kEventCameraRegistered, *camera);
}

}  // namespace corvane::mqtt
