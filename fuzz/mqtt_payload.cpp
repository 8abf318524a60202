// The bodies camera nodes publish: status reports, heartbeats and
// announcements, decoded as the hub decodes them, and the status sample
// built from a report (battery, sample time) before anything is stored.

#include <string>

#include "check.hpp"
#include "internal/mqtt/payloads.hpp"
#include "internal/mqtt/status.hpp"
#include "internal/timefmt/time.hpp"

using corvane::fuzz::Check;
namespace mqtt = corvane::mqtt;
namespace timefmt = corvane::timefmt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = corvane::fuzz::Text(data, size);
  (void)mqtt::DecodeHeartbeat(body);
  (void)mqtt::DecodeAnnounce(body);
  (void)mqtt::DecodeStatus(body);

  // The bytes as a topic, too.
  const std::string id = mqtt::ExtractCameraID(body);
  Check(id.find('/') == std::string::npos, "a topic's camera id is one level");

  static const timefmt::Time now = timefmt::Time::FromUnix(1780747200, 0);  // 2026-06-06T12:00:00Z
  auto built = mqtt::BuildStatusSample("cam-1", body, now);
  if (!built) return 0;
  const auto& s = built->sample;
  Check(s.camera_id == "cam-1", "the topic's camera id is the sample's");
  Check(!s.battery_pct || (*s.battery_pct >= 0 && *s.battery_pct <= 100),
        "the stored battery lies in 0..100");
  Check(!s.mode || !s.mode->empty(), "an empty mode is stored as absent");
  Check(!s.resolution || !s.resolution->empty(), "an empty resolution is stored as absent");
  Check(!s.recorded_at.Before(now.Add(-mqtt::kMaxBehind)) &&
            !s.recorded_at.After(now.Add(mqtt::kMaxAhead)),
        "a sample is timed at most 24 h before and 5 min after the hub's clock");
  return 0;
}
