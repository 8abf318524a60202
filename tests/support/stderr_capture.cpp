/*
 * Points descriptor 2 at a fresh mkstemp file and keeps a duplicate of the old descriptor for the
 * destructor to restore. Text flushes stdio and rereads the whole file, so it also sees bytes
 * written straight to descriptor 2. Lines and WaitFor are built on Text.
 */
#include "tests/support/stderr_capture.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "tests/support/eventually.hpp"
#include "tests/support/text.hpp"

namespace corvane::testing {
namespace {

bool hasTimePrefix(const std::string& line) {
  // A '0' in the shape matches any digit and every other character must match exactly; the shape
  // is 20 characters, the length Lines cuts off.
  static constexpr std::string_view kShape = "0000/00/00 00:00:00 ";
  if (line.size() < kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool ok = kShape[i] == '0' ? (line[i] >= '0' && line[i] <= '9') : line[i] == kShape[i];
    if (!ok) return false;
  }
  return true;
}

}  // namespace

StderrCapture::StderrCapture() {
  std::string name = (std::filesystem::temp_directory_path() / "corvane-stderr-XXXXXX").string();
  int fd = ::mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  path_ = name;
  // Flushing first sends buffered output to the old stderr rather than into the capture.
  std::fflush(stderr);
  saved_fd_ = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

StderrCapture::~StderrCapture() {
  // This flush keeps the last buffered output in the file before descriptor 2 is switched back.
  std::fflush(stderr);
  ::dup2(saved_fd_, STDERR_FILENO);
  ::close(saved_fd_);
  // The whole capture is reread and replayed onto the restored descriptor, then the file is
  // removed.
  std::string text = Text();
  (void)!::write(STDERR_FILENO, text.data(), text.size());
  ::unlink(path_.c_str());
}

std::string StderrCapture::Text() const {
  std::fflush(stderr);
  return ReadFile(path_);
}

std::vector<std::string> StderrCapture::Lines() const {
  std::istringstream in(Text());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // A line that fails the prefix check, even by one character, is kept whole.
    lines.push_back(hasTimePrefix(line) ? line.substr(20) : line);
  }
  return lines;
}

bool StderrCapture::WaitFor(const std::string& text, std::chrono::milliseconds timeout,
                            int times) const {
  // Each poll counts over the whole text, so matches written before the call count too.
  return Eventually([&] { return Count(Text(), text) >= times; }, timeout);
}

}  // namespace corvane::testing
