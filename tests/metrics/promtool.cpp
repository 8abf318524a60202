/*
 * Checks metrics text with the external `promtool` and turns it into a map of samples.
 * `PromtoolCheck` writes the text to a temporary file, runs promtool through the shell with its
 * output redirected to a second file, and returns the exit code and that output.
 */
#include "tests/metrics/promtool.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/support.hpp"

namespace corvane::testing {

PromtoolResult PromtoolCheck(const std::string& text) {
  TempDir dir;
  const std::string in = dir.File("metrics.txt");
  const std::string out = dir.File("promtool.out");
  std::ofstream(in) << text;
  const std::string cmd = "promtool check metrics < '" + in + "' > '" + out + "' 2>&1";
  int rc = std::system(cmd.c_str());
  PromtoolResult r;
  r.exit_code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.output = ReadFile(out);
  return r;
}

std::map<std::string, double> Samples(const std::string& text) {
  std::map<std::string, double> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Splitting at the last space keeps spaces inside label values as part of the key.
    size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    out[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return out;
}

}  // namespace corvane::testing
