#pragma once
// Waiting on a condition instead of sleeping for a guessed time.

#include <chrono>
#include <functional>

namespace corvane::testing {

using namespace std::chrono_literals;

// Polls `condition` every 20 ms until it holds or the timeout passes; true
// when it held.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s);

}  // namespace corvane::testing
