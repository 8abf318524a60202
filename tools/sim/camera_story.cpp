/*
 * Simulates one camera's changing state from a seeded generator, so the same seed and the same
 * sequence of calls give the same readings. The constructor draws the starting battery, card time,
 * video setting, signal and heap base. Advance drains the battery and card and can stop recording
 * by itself. Advance, BatteryRaw and FreeHeap all draw from the one generator, so calling any of
 * them more or less often changes every later value.
 */
#include "tools/sim/camera_story.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace corvane::sim {
namespace {

// Battery drain in percent per minute. A real camera lasts about an hour
// recording; standby with Wi-Fi on costs much less.
constexpr double kIdleDrainPerMin = 0.25;
constexpr double kRecordingDrainPerMin = 1.5;

struct VideoSetting {
  const char* resolution;
  int fps;
};
// The constructor picks one entry with equal chance, keeping resolution and frame rate paired as
// listed.
constexpr VideoSetting kVideoSettings[] = {
    {"4K", 30}, {"4K", 60}, {"2.7K", 60}, {"2.7K", 120}, {"1080p", 60}, {"1080p", 120},
};

}  // namespace

CameraStory::CameraStory(uint64_t seed) : rng_(seed) {
  battery_ = std::uniform_real_distribution<double>(55, 100)(rng_);
  // Whole minutes from 30 to 150, held as seconds: a draw of 90 gives 5400 s of card.
  video_left_ = std::uniform_int_distribution<int>(30, 150)(rng_) * 60.0;
  const auto& setting =
      kVideoSettings[std::uniform_int_distribution<size_t>(0, std::size(kVideoSettings) - 1)(rng_)];
  resolution_ = setting.resolution;
  fps_ = setting.fps;
  rssi_ = std::uniform_int_distribution<int>(-72, -45)(rng_);
  heap_base_ = std::uniform_int_distribution<int>(28'000, 42'000)(rng_);
}

void CameraStory::Advance(std::chrono::nanoseconds elapsed) {
  const double secs = std::chrono::duration<double>(elapsed).count();
  if (secs <= 0) return;
  // The drain is charged at the rate in force for the whole interval: 120 s of recording costs 120
  // / 60 × 1.5 = 3 percent, and the floor is 0.
  battery_ =
      std::max(0.0, battery_ - secs / 60 * (recording_ ? kRecordingDrainPerMin : kIdleDrainPerMin));
  if (recording_) video_left_ = std::max(0.0, video_left_ - secs);
  if (recording_ && (battery_ <= 0 || video_left_ <= 0)) {
    recording_ = false;
    // When battery and card run out in the same call, the battery is tested first, so the reason
    // given is "battery empty".
    stopped_because = battery_ <= 0 ? "battery empty" : "card full";
  }
  // A random walk of at most 2 per call, kept within -85 to -40.
  rssi_ = std::clamp(rssi_ + std::uniform_int_distribution<int>(-2, 2)(rng_), -85, -40);
}

bool CameraStory::SetRecording(bool on) {
  // Stopping is always accepted; only starting is refused.
  if (on && (battery_ <= 0 || video_left_ <= 0)) return false;
  recording_ = on;
  return true;
}

int CameraStory::BatteryPct() const { return static_cast<int>(std::lround(battery_)); }

int CameraStory::BatteryRaw() {
  return static_cast<int>(std::lround(battery_ + std::normal_distribution<double>(0, 0.8)(rng_)));
}

int CameraStory::VideoRemainingSec() const { return static_cast<int>(video_left_); }

int CameraStory::FreeHeap() {
  return heap_base_ + std::uniform_int_distribution<int>(-600, 600)(rng_);
}

}  // namespace corvane::sim
