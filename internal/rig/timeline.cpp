/*
 * Turns one camera's recording periods and event marks into what a take shows: its periods clipped
 * to the take, gaps classed as offline, stopped on its own or not recording, the seconds recorded
 * and the coverage. All arithmetic is on int64 nanoseconds over half-open spans [from, to), which
 * merged and without combine and subtract. While the take runs, any end at or past the take's end
 * is reported as null.
 */
#include "internal/rig/timeline.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace corvane::rig {

namespace {

using Ns = int64_t;  // nanoseconds since the epoch

// An open period gets this as its end, which min with `to` then clips to the take's end.
constexpr Ns kForever = std::numeric_limits<Ns>::max();
// A stopped_on_its_own mark and the end of the period it ended are written
// from the same report; this much either way still matches them.
constexpr Ns kMarkSlack = 1'000'000'000;

Ns ns(const timefmt::Time& t) { return t.UnixSeconds() * 1'000'000'000 + t.Nanos(); }

struct Span {
  Ns from;
  Ns to;
};

// Sorted, merged, empty spans dropped.
std::vector<Span> merged(std::vector<Span> spans) {
  // Touching spans also merge, since from <= back.to: [0,5) and [5,8) become [0,8).
  std::erase_if(spans, [](const Span& s) { return s.to <= s.from; });
  std::ranges::sort(spans, {}, &Span::from);
  std::vector<Span> out;
  for (const Span& s : spans) {
    if (!out.empty() && s.from <= out.back().to) {
      out.back().to = std::max(out.back().to, s.to);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

// `whole` less the merged spans `cut`.
std::vector<Span> without(const std::vector<Span>& whole, const std::vector<Span>& cut) {
  std::vector<Span> out;
  for (Span s : whole) {
    for (const Span& c : cut) {
      if (c.to <= s.from || c.from >= s.to) continue;
      if (c.from > s.from) out.push_back({s.from, c.from});
      s.from = std::max(s.from, c.to);
      if (s.from >= s.to) break;
    }
    if (s.from < s.to) out.push_back(s);
  }
  return out;
}

Ns length(const std::vector<Span>& spans) {
  Ns total = 0;
  for (const Span& s : spans) total += s.to - s.from;
  return total;
}

}  // namespace

std::string_view GapKindName(GapKind kind) {
  switch (kind) {
    case GapKind::kNotRecording:
      return "not_recording";
    case GapKind::kOffline:
      return "offline";
    case GapKind::kStoppedOnItsOwn:
      return "stopped_on_its_own";
  }
  // Any value outside the enum reads as not recording.
  return "not_recording";
}

Timeline ComputeTimeline(const TimelineInput& in) {
  const Ns from = ns(in.take_from);
  // A take_to before take_from is clamped, which gives a zero-length take with coverage 0.
  const Ns to = std::max(from, ns(in.take_to));
  auto time = [&](Ns t) {
    return timefmt::Time::FromUnix(t / 1'000'000'000, static_cast<int32_t>(t % 1'000'000'000));
  };
  auto end = [&](Ns t) -> std::optional<timefmt::Time> {
    // A span clipped to `to` while the take runs is still open, so its end is null.
    if (in.running && t >= to) return std::nullopt;
    return time(t);
  };

  Timeline out;
  std::vector<Span> recorded;
  for (const Period& p : in.periods) {
    Span s{std::max(ns(p.from), from), std::min(p.to ? ns(*p.to) : kForever, to)};
    if (s.to <= s.from) continue;
    recorded.push_back(s);
  }
  std::ranges::sort(recorded, {}, &Span::from);
  // out.periods keeps the clipped periods unmerged, as stored. The merged copy is what drives the
  // gaps and the coverage.
  for (const Span& s : recorded) out.periods.push_back(Period{time(s.from), end(s.to)});
  recorded = merged(std::move(recorded));

  // Offline from the last heartbeat to the next one.
  std::vector<Span> offline;
  std::vector<Ns> own_stops;
  std::optional<Ns> silent_since;
  std::vector<CameraMark> marks = in.marks;
  // A stable sort keeps marks with equal times in their given order.
  std::ranges::stable_sort(marks, {}, [](const CameraMark& m) { return ns(m.at); });
  for (const CameraMark& m : marks) {
    switch (m.kind) {
      case CameraMark::Kind::kOffline:
        // Repeated offline marks keep the earliest one. An online mark with no offline before it
        // is ignored.
        if (!silent_since) silent_since = ns(m.at);
        break;
      case CameraMark::Kind::kOnline:
        if (silent_since) offline.push_back({*silent_since, ns(m.at)});
        silent_since.reset();
        break;
      case CameraMark::Kind::kStoppedOnItsOwn:
        own_stops.push_back(ns(m.at));
        break;
    }
  }
  // A camera still offline when the take ends stays offline until `to`.
  if (silent_since) offline.push_back({*silent_since, to});
  for (Span& s : offline) {
    s.from = std::max(s.from, from);
    s.to = std::min(s.to, to);
  }
  offline = merged(std::move(offline));

  // Offline time is removed from the idle spans, so no stretch counts as both offline and not
  // recording.
  std::vector<Span> idle = without(without({{from, to}}, recorded), offline);
  // The start command's latency is no gap.
  if (in.start_confirmed && !idle.empty() && !recorded.empty() && idle.front().from == from &&
      idle.front().to == recorded.front().from) {
    idle.erase(idle.begin());
  }

  for (const Span& s : offline) out.gaps.push_back(Gap{time(s.from), end(s.to), GapKind::kOffline});
  for (const Span& s : idle) {
    const bool own = std::ranges::any_of(
        own_stops, [&](Ns at) { return at >= s.from - kMarkSlack && at < s.to; });
    out.gaps.push_back(
        Gap{time(s.from), end(s.to), own ? GapKind::kStoppedOnItsOwn : GapKind::kNotRecording});
  }
  std::ranges::sort(out.gaps, [](const Gap& a, const Gap& b) { return a.from.Before(b.from); });

  // Recorded time that overlaps offline time is not counted. 57 s kept out of a 60 s take gives
  // coverage 0.95.
  const Ns kept = length(without(recorded, offline));
  out.recorded_sec = static_cast<double>(kept) / 1e9;
  out.coverage =
      to > from ? std::clamp(static_cast<double>(kept) / static_cast<double>(to - from), 0.0, 1.0)
                : 0.0;
  return out;
}

}  // namespace corvane::rig
