// A camera's periods, gaps and coverage in a take, from what was stored.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/rig/timeline.hpp"

namespace corvane::rig {
namespace {

using ::testing::ElementsAreArray;

// Fixed start of every take in these tests; at() and secs() convert to and from seconds after it,
// so the cases read as plain seconds.
const timefmt::Time kTakeStart = timefmt::Time::FromUnix(1'780'000'000, 0);

// The time `s` seconds into the take.
timefmt::Time at(double s) {
  // The seconds are scaled to nanoseconds and truncated to int64, and they may be negative:
  // at(-10) is ten seconds before the take starts.
  return kTakeStart.Add(std::chrono::nanoseconds(static_cast<int64_t>(s * 1e9)));
}

// Seconds into the take; -1 for an open end.
double secs(const std::optional<timefmt::Time>& t) {
  if (!t) return -1;
  // Whole seconds are subtracted before the nanosecond part is added, so at(40) gives 40 + 0 = 40
  // without losing precision to the large Unix offset.
  return static_cast<double>(t->UnixSeconds() - kTakeStart.UnixSeconds()) + t->Nanos() / 1e9;
}

std::vector<std::string> gapsOf(const Timeline& t) {
  std::vector<std::string> out;
  for (const Gap& g : t.gaps) {
    // The int() cast truncates toward zero, so 39.9 s would print as 39; each entry reads like
    // "offline 30..50", matching the want_gaps strings.
    out.push_back(std::string(GapKindName(g.kind)) + " " + std::to_string(int(secs(g.from))) +
                  ".." + std::to_string(int(secs(g.to))));
  }
  return out;
}

std::vector<std::string> periodsOf(const Timeline& t) {
  std::vector<std::string> out;
  for (const Period& p : t.periods) {
    out.push_back(std::to_string(int(secs(p.from))) + ".." + std::to_string(int(secs(p.to))));
  }
  return out;
}

using Mark = CameraMark::Kind;

// Each expected coverage is the recorded seconds over the 100-second take: 1..40 gives 39/100 =
// 0.39, 1..100 offline 30..50 gives 79/100, and a period from -10 to 50 counts only 0..50, giving
// 0.5.
TEST(Timeline, GapsAndCoverageOfA100SecondTake) {
  const struct {
    const char* name;
    std::vector<Period> periods;
    std::vector<CameraMark> marks;
    bool confirmed;
    bool running;  // the take runs: now is 100 s in
    std::vector<std::string> want_periods;
    std::vector<std::string> want_gaps;  // "kind from..to", -1 for open
    double coverage;
  } cases[] = {
      {"started after its latency, recorded to the end",
       {{at(1), at(100)}},
       {},
       true,
       false,
       {"1..100"},
       {},
       0.99},
      {"never started", {}, {}, false, false, {}, {"not_recording 0..100"}, 0},
      {"stopped on its own",
       {{at(1), at(40)}},
       {{Mark::kStoppedOnItsOwn, at(40)}},
       true,
       false,
       {"1..40"},
       {"stopped_on_its_own 40..100"},
       0.39},
      {"stopped on its own, then recorded again",
       {{at(1), at(40)}, {at(60), at(100)}},
       {{Mark::kStoppedOnItsOwn, at(40)}},
       true,
       false,
       {"1..40", "60..100"},
       {"stopped_on_its_own 40..60"},
       0.79},
      {"offline while recording",
       {{at(1), at(100)}},
       {{Mark::kOffline, at(30)}, {Mark::kOnline, at(50)}},
       true,
       false,
       {"1..100"},
       {"offline 30..50"},
       0.79},
      {"offline to the end of a running take",
       {{at(1), std::nullopt}},
       {{Mark::kOffline, at(70)}},
       true,
       true,
       {"1..-1"},
       {"offline 70..-1"},
       0.69},
      {"recording before the take, stopped by the hub's stop halfway",
       {{at(-10), at(50)}},
       {},
       true,
       false,
       {"0..50"},
       {"not_recording 50..100"},
       0.5},
      {"running, still recording", {{at(2), std::nullopt}}, {}, true, true, {"2..-1"}, {}, 0.98},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimelineInput in;
    in.take_from = kTakeStart;
    // take_to stays at 100 s even for running takes, which the cases treat as now; an open period
    // then counts up to 100, so 2..open gives 98/100 = 0.98.
    in.take_to = at(100);
    in.running = c.running;
    in.periods = c.periods;
    in.marks = c.marks;
    in.start_confirmed = c.confirmed;
    const Timeline t = ComputeTimeline(in);
    EXPECT_THAT(periodsOf(t), ElementsAreArray(c.want_periods));
    EXPECT_THAT(gapsOf(t), ElementsAreArray(c.want_gaps));
    EXPECT_NEAR(t.coverage, c.coverage, 1e-9);
    // recorded_sec must equal coverage times the 100-second length; the bound is looser because
    // the scaling multiplies any rounding by 100.
    EXPECT_NEAR(t.recorded_sec, c.coverage * 100, 1e-6);
  }
}

TEST(Timeline, AnEmptyTakeHasNoCoverage) {
  TimelineInput in;
  // Start and end are equal, so the take has zero length; coverage must come out 0 rather than
  // from a division by that length.
  in.take_from = in.take_to = kTakeStart;
  EXPECT_EQ(ComputeTimeline(in).coverage, 0);
}

}  // namespace
}  // namespace corvane::rig
