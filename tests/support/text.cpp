/*
 * Whole-file reads and writes in binary mode, so bytes pass unchanged, and a substring counter.
 */
#include "tests/support/text.hpp"

#include <fstream>
#include <sstream>

namespace corvane::testing {

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

int Count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  // Resuming past the whole match keeps counts non-overlapping: "aa" in "aaaa" counts 2, not 3.
  for (size_t pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace corvane::testing
