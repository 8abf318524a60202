/*
 * Checks the JSON form of cameras, status samples and the camera status built from a sample, with
 * times fixed to one instant shown in several zones. `frontCamera` and `fullSample` give shared
 * inputs that each test copies and changes. The expected strings pin field order, which fields are
 * left out when unset, how characters are escaped and how the time zone and fractional seconds are
 * written.
 */
#include "pkg/models/camera.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane::models {
namespace {

using timefmt::Time;

constexpr int64_t k2026_06_06_122345 = 1780748625;  // 2026-06-06T12:23:45Z

// `created_at` is parsed from database text with no zone and comes out with a trailing "Z".
// `updated_at` is the same instant with a 7200-second offset, so it is written as 14:23:45+02:00,
// two hours ahead of 12:23:45Z.
Camera frontCamera() {
  return Camera{.camera_id = "cam-1",
                .friendly_name = "Front",
                .mac_address = std::nullopt,
                .created_at = *timefmt::ParseDBText("2026-06-06 12:23:45"),
                .updated_at = Time::FromUnix(k2026_06_06_122345, 0, 7200, "CEST")};
}

// A sample with every optional field set, zeros and empty texts included.
StatusLog fullSample() {
  // The 500'000'000 ns and the 7200 s offset make `recorded_at` come out as "14:23:45.5+02:00".
  // `battery_pct` 0 and `mode` "" show that zero and empty values are still set values and must
  // appear in the output.
  return StatusLog{.id = 42,
                   .camera_id = "cam-1",
                   .recorded_at = Time::FromUnix(k2026_06_06_122345, 500'000'000, 7200, ""),
                   .battery_pct = 0,
                   .video_remaining_sec = 3600,
                   .recording_state = 1,
                   .mode = "",
                   .resolution = "4K",
                   .fps = 30,
                   .online = 1,
                   .raw_battery_pct = 87.25};
}

TEST(CameraJSONTest, MacAddressPresentOnlyWhenSet) {
  Camera camera = frontCamera();
  EXPECT_EQ(R"({"camera_id":"cam-1","friendly_name":"Front",)"
            R"("created_at":"2026-06-06T12:23:45Z","updated_at":"2026-06-06T14:23:45+02:00"})",
            ToJSON(camera));
  camera.mac_address = "";
  camera.friendly_name = "Hall <A&B>";
  EXPECT_EQ(R"({"camera_id":"cam-1","friendly_name":"Hall \u003cA\u0026B\u003e","mac_address":"",)"
            R"("created_at":"2026-06-06T12:23:45Z","updated_at":"2026-06-06T14:23:45+02:00"})",
            ToJSON(camera));
}

TEST(StatusLogJSONTest, AbsentFieldsAreLeftOut) {
  // Only the required fields are set. `recording_state` and `online` are still written, as 0,
  // while every other unset field is left out.
  const StatusLog empty{
      .id = 7, .camera_id = "cam-1", .recorded_at = Time::FromUnix(k2026_06_06_122345, 0)};
  EXPECT_EQ(
      R"({"id":7,"camera_id":"cam-1","recorded_at":"2026-06-06T12:23:45Z","recording_state":0,"online":0})",
      ToJSON(empty));
  EXPECT_EQ(
      R"({"id":42,"camera_id":"cam-1","recorded_at":"2026-06-06T14:23:45.5+02:00","battery_pct":0,)"
      R"("video_remaining_sec":3600,"recording_state":1,"mode":"","resolution":"4K","fps":30,"online":1,)"
      R"("raw_battery_pct":87.25})",
      ToJSON(fullSample()));
}

TEST(StatusLogJSONTest, NonFiniteRawBatteryCannotBeWritten) {
  StatusLog sample = fullSample();
  // An infinite value cannot be written as a JSON number. `ToJSON` then yields an empty string,
  // and a writer used directly reports that it is not ok.
  sample.raw_battery_pct = INFINITY;
  EXPECT_EQ("", ToJSON(sample));
  json::Writer w;
  WriteJSON(w, sample);
  EXPECT_FALSE(w.ok());
}

TEST(CameraStatusTest, WithoutSamples) {
  // A default `StatusLog` gives null battery and video values, false flags, empty texts and the
  // zero time 0001-01-01 as `last_seen`.
  EXPECT_EQ(
      R"({"camera_id":"cam-1","friendly_name":"Front","battery_pct":null,"video_remaining_sec":null,)"
      R"("recording":false,"mode":"","resolution":"","fps":0,"online":false,)"
      R"("last_seen":"0001-01-01T00:00:00Z"})",
      ToJSON(NewCameraStatus(frontCamera(), StatusLog{})));
}

TEST(CameraStatusTest, FromNewestSample) {
  EXPECT_EQ(
      R"({"camera_id":"cam-1","friendly_name":"Front","battery_pct":0,"video_remaining_sec":3600,)"
      R"("recording":true,"mode":"","resolution":"4K","fps":30,"online":true,)"
      R"("last_seen":"2026-06-06T14:23:45.5+02:00"})",
      ToJSON(NewCameraStatus(frontCamera(), fullSample())));

  // Only the state 1 counts as true.
  const struct {
    int64_t state;
    bool want;
  } cases[] = {{1, true}, {0, false}, {2, false}, {-1, false}};
  // The same state value drives both `recording` and `online`, so one row checks both conversions.
  for (const auto& c : cases) {
    StatusLog sample;
    sample.recording_state = c.state;
    sample.online = c.state;
    const CameraStatus s = NewCameraStatus(frontCamera(), sample);
    EXPECT_EQ(c.want, s.recording) << c.state;
    EXPECT_EQ(c.want, s.online) << c.state;
  }
}

TEST(CameraStatusTest, KeepsTheSampleZone) {
  StatusLog sample = fullSample();
  sample.recorded_at = Time::FromUnix(k2026_06_06_122345, 0, 7200, "CEST");
  const CameraStatus s = NewCameraStatus(frontCamera(), sample);
  // `DBText` keeps the sample's offset and zone name, not only the instant.
  EXPECT_EQ("2026-06-06 14:23:45 +0200 CEST", s.last_seen.DBText());
}

}  // namespace
}  // namespace corvane::models
