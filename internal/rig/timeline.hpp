#pragma once
// One camera's part in a take, computed from what the hub stored: its
// recording periods inside the take, the gaps between them and the share of
// the take it recorded. Pure: no database, no clock.
//
// Gaps are the spans of the take in which the camera is not known to
// record, each of one kind:
//   offline             its heartbeats had stopped (from the last heartbeat
//                       the watchdog had, to the next one); whatever the
//                       periods say, nothing is known of it then;
//   stopped_on_its_own  it stopped recording without a stop command from
//                       the hub, until it recorded again;
//   not_recording       any other span without a recording period.
// While the camera's start command waits for its confirmation nothing is a
// gap: when the start was confirmed, the stretch from the take's start to
// the camera's first period is the command's latency (it still counts
// against the coverage).

#include <optional>
#include <string_view>
#include <vector>

#include "internal/timefmt/time.hpp"

namespace corvane::rig {

enum class GapKind { kNotRecording, kOffline, kStoppedOnItsOwn };
// "not_recording", "offline", "stopped_on_its_own".
std::string_view GapKindName(GapKind kind);

// A span with an end that may be open (empty).
struct Period {
  timefmt::Time from;
  std::optional<timefmt::Time> to;
};

struct Gap {
  timefmt::Time from;
  std::optional<timefmt::Time> to;  // open: it lasts while the take runs
  GapKind kind = GapKind::kNotRecording;
};

// A camera event of the take, as stored.
struct CameraMark {
  enum class Kind { kOffline, kOnline, kStoppedOnItsOwn } kind;
  timefmt::Time at;  // offline: the last heartbeat before the silence
};

struct TimelineInput {
  timefmt::Time take_from;
  // The take's stop, or now while it runs.
  timefmt::Time take_to;
  // Ends that reach take_to stay open (empty) in the result.
  bool running = false;
  std::vector<Period> periods;  // as stored, any order; open ones have no end
  std::vector<CameraMark> marks;
  bool start_confirmed = false;
};

struct Timeline {
  std::vector<Period> periods;  // clipped to the take, by start
  std::vector<Gap> gaps;        // by start, disjoint
  double recorded_sec = 0;      // periods less the offline spans
  double coverage = 0;          // recorded_sec / the take's seconds; 0 for an empty take
};

Timeline ComputeTimeline(const TimelineInput& in);

}  // namespace corvane::rig
