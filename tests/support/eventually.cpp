/*
 * Polls a condition until it holds or a steady-clock deadline passes. The condition is checked at
 * least once, even for a zero timeout, and once more after the deadline is reached.
 */
#include "tests/support/eventually.hpp"

#include <thread>

namespace corvane::testing {

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace corvane::testing
