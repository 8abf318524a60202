#pragma once
// A take as the API and the events show it, built from what is stored: the
// take's row, each camera's commands, its recording periods and its events.
//
//   {"id":3,"name":"Take 3","state":"running","started_at":"<RFC 3339>","stopped_at":null,
//    "cameras":[{"camera_id":"cam-01",
//                "start":{"state":"confirmed","sent_at":..,"confirmed_at":..,"latency_ms":42},
//                "stop":null,
//                "periods":[{"started_at":..,"stopped_at":null}],
//                "gaps":[{"from":..,"to":..,"kind":"not_recording"}],
//                "coverage":0.998,"battery_start":81,"battery_end":null,
//                "video_start_sec":5400,"video_end_sec":null}]}
//
// Times RFC 3339; absent values null; open ends (a period or gap that lasts
// while the take runs) null; coverage 0..1 to four decimals.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errors/error.hpp"
#include "internal/json/writer.hpp"
#include "internal/rig/command.hpp"
#include "internal/rig/timeline.hpp"
#include "internal/timefmt/time.hpp"

namespace corvane::db {
class DB;
}
namespace corvane::store {
struct TakeRow;
struct TakeCommand;
}  // namespace corvane::store

namespace corvane::rig {

enum class TakeState { kRunning, kStopping, kStopped };
// "running", "stopping", "stopped".
std::string_view TakeStateName(TakeState state);

struct TakeCameraView {
  std::string camera_id;
  CommandState start;
  std::optional<CommandState> stop;
  Timeline timeline;
  std::optional<int64_t> battery_start;
  std::optional<int64_t> battery_end;
  std::optional<int64_t> video_start_sec;
  std::optional<int64_t> video_end_sec;
};

struct TakeView {
  int64_t id = 0;
  std::string name;
  TakeState state = TakeState::kRunning;
  timefmt::Time started_at;
  std::optional<timefmt::Time> stopped_at;  // when the stop was asked for
  std::vector<TakeCameraView> cameras;
};

void WriteJSON(json::Writer& w, const TakeCameraView& c);
void WriteJSON(json::Writer& w, const TakeView& t);

// The payload of "take_camera": {"take_id":N,"camera":<take camera>}.
struct TakeCameraChange {
  int64_t take_id = 0;
  TakeCameraView camera;
};
void WriteJSON(json::Writer& w, const TakeCameraChange& c);

inline constexpr std::string_view kEventTakeStarted = "take_started";
inline constexpr std::string_view kEventTakeCamera = "take_camera";
inline constexpr std::string_view kEventTakeStopped = "take_stopped";

// A stored command in the tracker's terms (an unknown state reads as sent).
CommandState FromStored(Word word, const store::TakeCommand& c);
// And back.
store::TakeCommand ToStored(const CommandState& c);

// The take `take_id` as stored, its periods and gaps as of `now` while it
// runs (only the camera `camera_id` when given). kNoRows when there is no
// such take.
Result<TakeView> LoadTakeView(db::DB& db, int64_t take_id, const timefmt::Time& now,
                              std::optional<std::string_view> camera_id = std::nullopt);
// Up to `limit` takes older than take `before` (all when empty), newest
// first.
Result<std::vector<TakeView>> LoadTakeViews(db::DB& db, int limit, std::optional<int64_t> before,
                                            const timefmt::Time& now);

}  // namespace corvane::rig
