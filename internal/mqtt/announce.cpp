// Announcements: a node's MAC address is its camera's lasting identity; the
// topic's camera id is the name it reports under now. Known cameras get their
// friendly name refreshed, new ones are registered, and a MAC address that
// shows up under a new id moves there.

#include "internal/db/db.hpp"
#include "internal/events/hub.hpp"
#include "internal/logging/log.hpp"
#include "internal/mqtt/payloads.hpp"
#include "internal/mqtt/subscriber.hpp"

namespace corvane::mqtt {

namespace {

constexpr std::string_view kInsertCamera =
    "INSERT INTO cameras (camera_id, friendly_name, mac_address, created_at, updated_at) "
    "VALUES (?, ?, ?, datetime('now'), datetime('now'))";

}  // namespace

Result<models::Camera> getCamera(db::DB& db, std::string_view camera_id) {
  auto row = db.QueryRow(
      "SELECT camera_id, friendly_name, COALESCE(mac_address,''), created_at, updated_at FROM "
      "cameras WHERE camera_id = ?",
      camera_id);
  if (!row) return std::unexpected(row.error());
  models::Camera cam;
  std::string mac;
  if (Status s = row->Scan(cam.camera_id, cam.friendly_name, mac, cam.created_at, cam.updated_at);
      !s) {
    return std::unexpected(s.error());
  }
  cam.mac_address = std::move(mac);
  return cam;
}

void Subscriber::handleAnnounce(const std::string& camera_id, std::string_view body) {
  auto p = decodeAnnounce(body);
  if (!p) {
    logging::Printf("MQTT announce parse error for {}: {}", camera_id, p.error().text());
    return;
  }
  if (p->mac_address.empty()) {
    logging::Printf("MQTT announce missing mac_address from {}", camera_id);
    return;
  }

  // A failed lookup counts as an unknown MAC address.
  std::optional<std::string> holder;
  if (auto row = db_.QueryRow("SELECT camera_id FROM cameras WHERE mac_address = ?",
                              p->mac_address)) {
    if (auto id = row->Text(0)) holder = std::move(*id);
  }

  if (holder == camera_id) {
    auto r = db_.Exec(
        "UPDATE cameras SET friendly_name = ?, updated_at = datetime('now') WHERE camera_id = ?",
        p->friendly_name, camera_id);
    if (!r) {
      logging::Printf("MQTT announce update error for {}: {}", camera_id, r.error().text());
      return;
    }
    logging::Printf("MQTT announce: camera {} ({}) re-connected", camera_id, p->friendly_name);
    return;
  }

  Status registered;
  if (holder) {
    // The old row goes and the new one comes in one transaction: when the
    // insert fails (the new id is taken, or the old row could not go because
    // samples refer to it), the old row keeps the MAC address.
    logging::Printf("MQTT announce: migrating {} -> {} ({})", *holder, camera_id, p->friendly_name);
    registered = db_.Transaction([&](db::Conn& conn) -> Status {
      // Refused while samples or recording events refer to the old row; the
      // insert then fails on the MAC address, which reports it.
      (void)conn.Exec("DELETE FROM cameras WHERE camera_id = ?", *holder);
      auto r = conn.Exec(kInsertCamera, camera_id, p->friendly_name, p->mac_address);
      if (!r) return std::unexpected(r.error());
      return {};
    });
  } else {
    auto r = db_.Exec(kInsertCamera, camera_id, p->friendly_name, p->mac_address);
    if (!r) registered = std::unexpected(r.error());
  }
  if (!registered) {
    logging::Printf("MQTT announce insert error for {}: {}", p->mac_address,
                    registered.error().text());
    return;
  }
  logging::Printf("MQTT announce: new camera registered as {} ({})", camera_id, p->friendly_name);

  auto camera = getCamera(db_, camera_id);
  if (!camera) return;
  hub_.Broadcast(events::kEventCameraRegistered, *camera);
}

}  // namespace corvane::mqtt
