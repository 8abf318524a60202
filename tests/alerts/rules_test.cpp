// The bands of battery and video remaining: raised once, critical in place,
// cleared once, with no flapping on the edge.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/alerts/rules.hpp"

namespace corvane::alerts {
namespace {

// The state after each value, walking from no alert: "-" none, "w"
// warning, "c" critical.
std::string Walk(const Band& band, const std::vector<int64_t>& values) {
  std::optional<Severity> state;
  std::string out;
  for (int64_t v : values) {
    state = Evaluate(band, state, v);
    out += !state ? "-" : *state == Severity::kCritical ? "c" : "w";
  }
  return out;
}

TEST(AlertRules, ValuesWalkingAcrossTheBands) {
  const struct {
    const char* name;
    Band band;
    std::vector<int64_t> values;
    std::string states;
  } cases[] = {
      // Down across 15 and back up: raised at 15, held below 20, cleared at 20.
      {"battery down and up",
       BatteryBand(15),
       {30, 16, 15, 14, 16, 19, 15, 19, 20, 21},
       "--wwwwww--"},
      {"battery on the edge", BatteryBand(15), {15, 16, 15, 16, 15, 19}, "wwwwww"},
      // Reaching 5 turns the warning critical; critical stays until cleared.
      {"battery to critical", BatteryBand(15), {14, 5, 4, 10, 19, 20, 12}, "wcccc-w"},
      {"battery first report critical", BatteryBand(15), {3, 25}, "c-"},
      // A threshold below the critical level: nothing between them.
      {"battery threshold 3", BatteryBand(3), {4, 3, 7, 8}, "-cc-"},
      {"video margins", VideoBand(300), {900, 301, 300, 400, 419, 420}, "--www-"},
      {"video to critical", VideoBand(300), {250, 61, 60, 0, 300, 419, 420}, "wwcccc-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Walk(c.band, c.values), c.states) << c.name;
  }
}

}  // namespace
}  // namespace corvane::alerts
