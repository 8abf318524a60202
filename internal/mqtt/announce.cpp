// Announcements: a node's MAC address is its camera's lasting identity; the
// topic's camera id is the name it reports under now. Known cameras get their
// friendly name refreshed, new ones are registered, a camera registered
// without a MAC address takes the one announced under its id, and a MAC
// address that shows up under a new id moves there.

#include "internal/events/hub.hpp"
#include "internal/logging/log.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/mqtt/ingest.hpp"
#include "internal/mqtt/payloads.hpp"
#include "internal/store/store.hpp"

namespace corvane::mqtt {

void Ingest::handleAnnounce(const std::string& camera_id, std::string_view body) {
  batch_cameras_.clear();  // it may rename, move or add a camera
  auto p = DecodeAnnounce(body);
  if (!p) {
    metrics::CountMessage(metrics::MessageKind::kAnnounce, metrics::Outcome::kRejected);
    logging::Log("MQTT announce parse error for {}: {}", camera_id, p.error().text());
    return;
  }
  if (p->mac_address.empty()) {
    metrics::CountMessage(metrics::MessageKind::kAnnounce, metrics::Outcome::kRejected);
    logging::Log("MQTT announce missing mac_address from {}", camera_id);
    return;
  }

  // A failed lookup counts as an unknown MAC address.
  std::optional<std::string> holder;
  if (auto id = store::FindCameraByMac(db_, p->mac_address)) {
    holder = std::move(*id);
  } else if (!id.error().Is(ErrorKind::kNoRows)) {
    logging::Log("MQTT announce lookup error for {}: {}", p->mac_address, id.error().text());
  }

  if (holder == camera_id) {
    if (auto r = store::RenameCamera(db_, camera_id, p->friendly_name); !r) {
      metrics::CountMessage(metrics::MessageKind::kAnnounce, metrics::Outcome::kError);
      logging::Log("MQTT announce update error for {}: {}", camera_id, r.error().text());
      return;
    }
    metrics::CountMessage(metrics::MessageKind::kAnnounce, metrics::Outcome::kStored);
    logging::Log("MQTT announce: camera {} ({}) re-connected", camera_id, p->friendly_name);
    return;
  }

  if (!holder) {
    // A camera registered over REST without a MAC address takes the one it
    // announces; its name is refreshed as for a known camera.
    auto attached = store::AttachMacAddress(db_, camera_id, p->friendly_name, p->mac_address);
    if (!attached) {
      logging::Log("MQTT announce update error for {}: {}", camera_id, attached.error().text());
      return;
    }
    if (*attached > 0) {
      logging::Log("MQTT announce: MAC address {} attached to camera {} ({})", p->mac_address,
                   camera_id, p->friendly_name);
      return;
    }
  }

  Status registered;
  if (holder) {
    // The old row goes and the new one comes together: when the insert fails
    // (the new id is taken, or the old row could not go because samples
    // refer to it), the old row keeps the MAC address.
    logging::Log("MQTT announce: migrating {} -> {} ({})", *holder, camera_id, p->friendly_name);
    registered = store::MoveCamera(db_, *holder, camera_id, p->friendly_name, p->mac_address);
  } else {
    registered = store::InsertAnnouncedCamera(db_, camera_id, p->friendly_name, p->mac_address);
  }
  if (!registered) {
    metrics::CountMessage(metrics::MessageKind::kAnnounce, metrics::Outcome::kError);
    logging::Log("MQTT announce insert error for {}: {}", p->mac_address,
                 registered.error().text());
    return;
  }
  metrics::CountMessage(metrics::MessageKind::kAnnounce, metrics::Outcome::kStored);
  logging::Log("MQTT announce: new camera registered as {} ({})", camera_id, p->friendly_name);

  auto camera = cameraForEvent(camera_id, events::kEventCameraRegistered);
  if (!camera) return;
  out().Broadcast(events::kEventCameraRegistered, *camera);
}

}  // namespace corvane::mqtt
