#pragma once
// The camera behind a simulated node.

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

namespace corvane::sim {

// What the camera reports and how it changes over time: battery, card,
// video setting, signal. Not thread-safe; the node holds a lock around it.
class CameraStory {
 public:
  explicit CameraStory(uint64_t seed);

  // Moves the story on by `elapsed`: the battery drains (faster while
  // recording), recording uses up the card, the signal wanders. Recording
  // stops by itself when the battery or the card runs out.
  void Advance(std::chrono::nanoseconds elapsed);
  // Whether the camera obeyed; it refuses to start with an empty battery or
  // a full card.
  bool SetRecording(bool on);

  bool recording() const { return recording_; }
  int BatteryPct() const;
  int BatteryRaw();  // a noisy reading of the same charge
  int VideoRemainingSec() const;
  const char* resolution() const { return resolution_; }
  int fps() const { return fps_; }
  int rssi() const { return rssi_; }
  int FreeHeap();

  // Set by Advance when recording stopped by itself: "battery empty" or
  // "card full"; cleared by the caller.
  std::string stopped_because;

 private:
  std::mt19937_64 rng_;
  double battery_;     // percent
  double video_left_;  // seconds
  bool recording_ = false;
  const char* resolution_;
  int fps_;
  int rssi_;
  int heap_base_;
};

}  // namespace corvane::sim
