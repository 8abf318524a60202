#pragma once
// Small file and text helpers shared by the tests and the benchmarks.

#include <string>

namespace corvane::testing {

void WriteFile(const std::string& path, const std::string& content);
// The whole file; "" when it cannot be read.
std::string ReadFile(const std::string& path);
// Counts the non-overlapping occurrences of `needle`.
int Count(const std::string& haystack, const std::string& needle);

}  // namespace corvane::testing
