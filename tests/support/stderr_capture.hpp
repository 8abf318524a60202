#pragma once
// This process's standard error caught in a file, for tests of the log
// lines a library writes.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testing {

using namespace std::chrono_literals;

// Sends standard error to a file while it lives; at the end restores it and
// copies what was caught to the real standard error, so a failing test
// still shows the log.
class StderrCapture {
 public:
  StderrCapture();  // throws std::runtime_error when no file can be made
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written so far.
  std::string Text() const;
  // The lines written so far, each without its "YYYY/MM/DD HH:MM:SS "
  // prefix; a line without a well-formed prefix is kept whole, so a
  // comparison shows it.
  std::vector<std::string> Lines() const;
  // Waits until the text holds `text` `count` times; false on timeout.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = 15s,
               int count = 1) const;

 private:
  std::string path_;
  int saved_fd_ = -1;
};

// Runs fn with standard error caught and returns the lines it wrote, as
// StderrCapture::Lines gives them.
template <typename Fn>
std::vector<std::string> CaptureLog(Fn&& fn) {
  StderrCapture capture;
  std::forward<Fn>(fn)();
  return capture.Lines();
}

}  // namespace corvane::testing
