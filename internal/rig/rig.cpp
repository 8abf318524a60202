/*
 * Wires the command tracker, the takes and a loop thread of the rig's own into one rig, and passes
 * ingestion's reports and the watchdog's changes on to them.
 */
#include "internal/rig/rig.hpp"

namespace corvane::rig {

Rig::Rig(db::DB& db, api::CommandPublisher& publisher, const api::StateSource& state,
         events::Hub& hub, Settings settings)
    : db_(db),
      state_(state),
      settings_(settings),
      commands_(publisher, loop_, hub, settings.confirm_within),
      takes_(db, commands_, state, hub, settings.readiness) {
  // Each settled command reaches the takes first, then the optional outside listener, which is
  // read here without a lock.
  commands_.OnSettled(
      [this](CommandTracker::Id id, const std::string& camera_id, const CommandState& state) {
        takes_.CommandSettled(id, camera_id, state);
        if (settled_) settled_(id, camera_id, state);
      });
}

Rig::~Rig() { Stop(); }

Status Rig::Start() { return takes_.Load(); }

void Rig::Stop() {
  // The tracker ends its deadlines before the loop they run on stops.
  commands_.Stop();
  loop_.Stop();
}

Result<ReadinessAnswer> Rig::Readiness(const std::vector<std::string>& camera_ids) const {
  return CheckReadiness(db_, state_, commands_, settings_.readiness, camera_ids);
}

void Rig::ReportStored(const models::StatusLog& sample, const timefmt::Time& received) {
  // Only a recording_state of 1 counts as recording.
  const bool recording = sample.recording_state == 1;
  // The tracker first: a start this report confirms is the take's before
  // the take looks at the change.
  commands_.ReportReceived(sample.camera_id, recording, received);
  // The takes get the sample's recorded_at, while the tracker got the hub's receipt time.
  takes_.ReportStored(sample.camera_id, recording, sample.recorded_at);
}

void Rig::CameraOffline(std::string_view camera_id, const timefmt::Time& last_seen) {
  takes_.CameraOffline(camera_id, last_seen);
}

void Rig::CameraOnline(std::string_view camera_id, const timefmt::Time& at) {
  takes_.CameraOnline(camera_id, at);
}

}  // namespace corvane::rig
