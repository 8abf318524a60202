// The wire format with the nodes: topics, body decoding, the command
// message, and how a status message becomes the stored sample.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/mqtt/payloads.hpp"
#include "internal/mqtt/status.hpp"

namespace corvane::mqtt {
namespace {

// The table fixes how topics are parsed. The camera id is the segment right after an exact,
// case-sensitive "corvane/cameras/" prefix, and anything after that segment is ignored. An empty
// segment, a missing or differently cased prefix, a leading slash and an empty topic each yield
// "".
TEST(Topics, ExtractCameraID) {
  const struct {
    const char* topic;
    const char* want;
  } cases[] = {
      {"corvane/cameras/cam-1/status", "cam-1"},
      {"corvane/cameras/cam-1/command", "cam-1"},
      {"corvane/cameras/cam-1", "cam-1"},
      {"corvane/cameras/cam-1/a/b", "cam-1"},
      {"corvane/cameras//status", ""},
      {"corvane/cameras/", ""},
      {"corvane/cameras", ""},
      {"Corvane/cameras/cam-1/status", ""},
      {"corvane/Cameras/cam-1/status", ""},
      {"corvanex/cameras/cam-1/status", ""},
      {"/corvane/cameras/cam-1/status", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Streaming the topic into the failure message makes a failing row name itself.
    EXPECT_EQ(ExtractCameraID(c.topic), c.want) << c.topic;
  }
}

TEST(Topics, CommandTopicAndMessage) {
  // The command topic puts "/command" after the id, and ExtractCameraID reads that form back to
  // the same id.
  EXPECT_EQ(CommandTopic("cam-1"), "corvane/cameras/cam-1/command");
  EXPECT_EQ(CommandMessage("start_recording"), R"({"command":"start_recording"})");
  EXPECT_EQ(CommandMessage("stop_recording"), R"({"command":"stop_recording"})");
  // The JSON writer's default escaping.
  EXPECT_EQ(CommandMessage("a<\"b\">"), R"({"command":"a\u003c\"b\"\u003e"})");
}

// DecodeStatus returns an expected-style result: a status value on success, or an error whose
// text() explains the refusal.
TEST(Payloads, StatusDecoding) {
  auto full = DecodeStatus(R"({"camera_id":"cam-1","timestamp":"2025-01-01T10:00:00Z",
      "battery_pct":85,"battery_raw":3900,"video_remaining_sec":3600,"recording":true,
      "mode":"video","resolution":"4K","fps":30,"online":true,"rssi":-60,"uptime_sec":12})");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->camera_id, "cam-1");
  EXPECT_EQ(full->timestamp, "2025-01-01T10:00:00Z");
  EXPECT_EQ(full->battery_pct, 85);
  EXPECT_EQ(full->battery_raw, 3900);
  EXPECT_EQ(full->video_remaining_sec, 3600);
  EXPECT_TRUE(full->recording);
  EXPECT_EQ(full->mode, "video");
  EXPECT_EQ(full->resolution, "4K");
  EXPECT_EQ(full->fps, 30);
  EXPECT_TRUE(full->online);
  EXPECT_EQ(full->rssi, -60);
  EXPECT_EQ(full->uptime_sec, 12);

  // Key matching is case-insensitive, since "Camera_ID" fills camera_id. An explicit null leaves
  // an optional empty, an empty string stays "" rather than absent, unknown keys are skipped, and
  // a missing boolean reads as false.
  auto sparse = DecodeStatus(R"({"Camera_ID":"cam-1","battery_pct":null,"mode":"","extra":[1]})");
  ASSERT_TRUE(sparse) << sparse.error().text();
  EXPECT_EQ(sparse->camera_id, "cam-1");
  EXPECT_EQ(sparse->battery_pct, std::nullopt);
  EXPECT_EQ(sparse->mode, "");
  EXPECT_EQ(sparse->fps, std::nullopt);
  EXPECT_FALSE(sparse->recording);

  // A JSON null body decodes to a default status with an empty camera id instead of failing;
  // BuildStatusSample is where that case is refused.
  auto null_body = DecodeStatus("null");
  ASSERT_TRUE(null_body);
  EXPECT_EQ(null_body->camera_id, "");
}

// Every row must fail. Booleans must be JSON booleans and texts must be strings. Integers must be
// integral literals that fit in int64, so 85.5, 50.0, 5e1, a quoted number and one past the int64
// maximum are all refused. Trailing data after the object, an empty body and a top-level array
// also fail.
TEST(Payloads, RejectedBodies) {
  const struct {
    const char* kind;
    const char* body;
  } cases[] = {
      {"status", R"({"camera_id":"cam-1","recording":1})"},
      {"status", R"({"camera_id":"cam-1","recording":"true"})"},
      {"status", R"({"camera_id":"cam-1","battery_pct":85.5})"},
      {"status", R"({"camera_id":"cam-1","battery_pct":50.0})"},
      {"status", R"({"camera_id":"cam-1","battery_pct":5e1})"},
      {"status", R"({"camera_id":"cam-1","battery_pct":"50"})"},
      {"status", R"({"camera_id":"cam-1","battery_pct":9223372036854775808})"},
      {"status", R"({"camera_id":"cam-1","timestamp":1735725600})"},
      {"status", R"({"camera_id":"cam-1","rssi":"-60"})"},  // unused, still checked
      {"status", R"({"camera_id":"cam-1"} {})"},
      {"status", ""},
      {"status", "[]"},
      {"heartbeat", R"({"uptime_sec":1.5})"},
      {"heartbeat", R"({"free_heap":"1000"})"},
      {"announce", R"({"mac_address":"AA","capabilities":"wifi"})"},
      {"announce", R"({"mac_address":"AA","capabilities":[1]})"},
      {"announce", R"({"mac_address":12})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.body);
    // The reader's error text, or "" when the body was accepted.
    std::string kind = c.kind;
    // One generic lambda serves each decoder's result type; an accepted body maps to "", which
    // makes the EXPECT_NE below fail.
    auto error = [](const auto& r) { return r ? std::string() : r.error().text(); };
    // Any kind other than "status" or "heartbeat" is sent to DecodeAnnounce.
    std::string err = kind == "status"      ? error(DecodeStatus(c.body))
                      : kind == "heartbeat" ? error(DecodeHeartbeat(c.body))
                                            : error(DecodeAnnounce(c.body));
    EXPECT_NE(err, "");
  }
}

TEST(Payloads, HeartbeatsAndAnnouncements) {
  // Heartbeats accept null, an empty object and bodies that carry unrelated fields such as
  // camera_id.
  for (const char* body :
       {"null", "{}", R"({"free_heap":1000})", R"({"camera_id":"x","uptime_sec":5})"}) {
    EXPECT_TRUE(DecodeHeartbeat(body)) << body;
  }
  auto a = DecodeAnnounce(
      R"({"mac_address":"AA:BB","firmware_version":"1.2","capabilities":["wifi","ble"],"friendly_name":"Front"})");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->mac_address, "AA:BB");
  EXPECT_EQ(a->capabilities, (std::vector<std::string>{"wifi", "ble"}));
  EXPECT_EQ(a->friendly_name, "Front");
  // Like status, a null announce body gives default fields rather than an error.
  auto empty = DecodeAnnounce("null");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->mac_address, "");
}

// --- sample time ---

TEST(SampleTime, PlausibilityWindow) {
  // 2025-01-01T10:00:00Z
  const auto now = timefmt::Time::FromUnix(1735725600, 0);
  using R = SampleTime::Replaced;
  // Node timestamps are kept as sent when their instant lies between one day before and five
  // minutes after the hub's clock, with both ends inclusive. Outside that window the hub's clock
  // is stored and the result is tagged kFuture or kPast. Text that does not parse as a node
  // timestamp also falls back to the hub's clock, but silently with kNo. The refused forms shown
  // are a space separator, an offset without a colon, second 60 and a bare date. A timestamp with
  // no zone is read as UTC.
  const struct {
    const char* timestamp;
    R replaced;
    // A null stored text skips the DBText check, for the row whose stored time keeps its own
    // offset.
    const char* stored;  // DBText of the stored time
  } cases[] = {
      {"2025-01-01T09:59:00Z", R::kNo, "2025-01-01 09:59:00 +0000 UTC"},
      {"2025-01-01T10:00:00.250Z", R::kNo, "2025-01-01 10:00:00.25 +0000 UTC"},
      {"2025-01-01T10:00:00", R::kNo, "2025-01-01 10:00:00 +0000 UTC"},
      // The bounds themselves are kept.
      {"2025-01-01T10:05:00Z", R::kNo, "2025-01-01 10:05:00 +0000 UTC"},
      {"2024-12-31T10:00:00Z", R::kNo, "2024-12-31 10:00:00 +0000 UTC"},
      // One step beyond is not.
      {"2025-01-01T10:05:00.000000001Z", R::kFuture, "2025-01-01 10:00:00 +0000 UTC"},
      {"2025-01-01T11:05:00+01:00", R::kNo, nullptr},  // 10:05Z, kept in its zone
      {"2025-01-01T11:05:01+01:00", R::kFuture, "2025-01-01 10:00:00 +0000 UTC"},
      {"2024-12-31T09:59:59Z", R::kPast, "2025-01-01 10:00:00 +0000 UTC"},
      {"2020-01-01T00:00:00Z", R::kPast, "2025-01-01 10:00:00 +0000 UTC"},
      // Not a node timestamp: the hub's time, without complaint.
      {"", R::kNo, "2025-01-01 10:00:00 +0000 UTC"},
      {"2025-01-01 09:59:00", R::kNo, "2025-01-01 10:00:00 +0000 UTC"},
      {"2025-01-01T09:59:00+0100", R::kNo, "2025-01-01 10:00:00 +0000 UTC"},
      {"2025-01-01T09:59:60Z", R::kNo, "2025-01-01 10:00:00 +0000 UTC"},
      {"2025-01-01", R::kNo, "2025-01-01 10:00:00 +0000 UTC"},
  };
  // Worked bound: 11:05:00+01:00 is five minutes past the hub's time in UTC, exactly the upper
  // edge, so it is kept. One second more crosses the edge and is replaced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timestamp);
    SampleTime st = SampleTimeFor(c.timestamp, now);
    EXPECT_EQ(st.replaced, c.replaced);
    if (c.stored) {
      EXPECT_EQ(st.time.DBText(), c.stored);
    }
    // A replaced sample keeps the node's parsed instant in `rejected`; it differs from the hub's
    // clock and equals a fresh parse of the input.
    if (c.replaced != R::kNo) {
      EXPECT_FALSE(st.rejected.SameInstant(now));
      EXPECT_TRUE(timefmt::ParseNodeTimestamp(c.timestamp)->SameInstant(st.rejected));
    }
  }
  // An offset keeps the instant, shown in that offset.
  SampleTime st = SampleTimeFor("2025-01-01T10:00:00+01:00", now);
  // Example: 10:00 at +01:00 is one hour before the hub's 10:00Z, inside the window, so it is
  // stored with that instant and an offset of 3600 seconds.
  EXPECT_TRUE(st.time.SameInstant(now.Add(-std::chrono::hours(1))));
  EXPECT_EQ(st.time.OffsetSeconds(), 3600);
}

// ClampBattery keeps absence and pins values into 0..100. INT64_MIN landing on 0 shows the low end
// cannot wrap.
TEST(SampleTime, BatteryClamping) {
  const struct {
    std::optional<int64_t> in, want;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {-5, 0},
      {0, 0},
      {55, 55},
      {100, 100},
      {250, 100},
      {INT64_MIN, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ClampBattery(c.in), c.want);
}

// --- the sample a status message stands for ---

TEST(StatusSample, BuiltFromTheBodyAndTheHubsClock) {
  const auto now = timefmt::Time::FromUnix(1735725600, 0);  // 2025-01-01T10:00:00Z
  using W = StatusRejection::Why;
  // BuildStatusSample refuses with kUndecodable when the decoder fails, and with kMissingCameraID
  // when the body's id is empty, as it is for a null body. Otherwise it clamps the battery, picks
  // the time through SampleTimeFor, drops empty mode and resolution texts, and reads missing
  // recording and online as 0.
  const struct {
    const char* body;
    std::optional<W> rejected;
    // "recorded_at battery video recording mode resolution fps online", absent as "-"
    const char* want;
  } cases[] = {
      {R"({"camera_id":"x","timestamp":"2025-01-01T09:59:00Z","battery_pct":150,)"
       R"("video_remaining_sec":60,"recording":true,"mode":"video","resolution":"4K","fps":30,"online":true})",
       std::nullopt, "2025-01-01 09:59:00 +0000 UTC 100 60 1 video 4K 30 1"},
      // Empty texts and the node's far-future time are not kept.
      {R"({"camera_id":"x","timestamp":"2030-01-01T00:00:00Z","mode":"","resolution":"","battery_pct":-3})",
       std::nullopt, "2025-01-01 10:00:00 +0000 UTC 0 - 0 - - - 0"},
      {R"({"camera_id":"x"})", std::nullopt, "2025-01-01 10:00:00 +0000 UTC - - 0 - - - 0"},
      {R"({"camera_id":""})", W::kMissingCameraID, ""},
      {"null", W::kMissingCameraID, ""},
      {R"({"camera_id":"x","fps":"30"})", W::kUndecodable, ""},
      {"{", W::kUndecodable, ""},
  };
  // opt renders an empty optional as "-", a string as-is and a number through std::to_string. The
  // if constexpr keeps std::to_string from being instantiated for strings.
  auto opt = [](const auto& v) {
    if (!v) return std::string("-");
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>) {
      return *v;
    } else {
      return std::to_string(*v);
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto built = BuildStatusSample("cam-topic", c.body, now);
    if (c.rejected) {
      ASSERT_FALSE(built);
      EXPECT_EQ(built.error().why, *c.rejected);
      continue;
    }
    ASSERT_TRUE(built) << built.error().error.text();
    const models::StatusLog& s = built->sample;
    EXPECT_EQ(s.camera_id, "cam-topic");  // the topic's id, not the body's
    EXPECT_EQ(s.recorded_at.DBText() + " " + opt(s.battery_pct) + " " + opt(s.video_remaining_sec) +
                  " " + std::to_string(s.recording_state) + " " + opt(s.mode) + " " +
                  opt(s.resolution) + " " + opt(s.fps) + " " + std::to_string(s.online),
              c.want);
    // The returned SampleTime's chosen time is the same instant that was stored as recorded_at.
    EXPECT_TRUE(built->time.time.SameInstant(s.recorded_at));
  }
}

}  // namespace
}  // namespace corvane::mqtt
