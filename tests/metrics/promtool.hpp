#pragma once
// Prometheus' own reader of the text format, and a small reader of samples
// for assertions on the values.

#include <map>
#include <string>

namespace corvane::testing {

struct PromtoolResult {
  int exit_code = -1;
  std::string output;  // what promtool printed (problems found)
};

// Pipes `text` into `promtool check metrics`, which parses it strictly and
// lints names, types and help texts.
PromtoolResult PromtoolCheck(const std::string& text);

// Every sample line as "name{labels}" -> value, labels exactly as written.
std::map<std::string, double> Samples(const std::string& text);

}  // namespace corvane::testing
