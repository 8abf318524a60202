/*
 * Drives one HTTP/1.1 exchange over a loopback TCP socket and splits the streamed reply into
 * frames. The constructor connects and sends the request. ReadHead waits for the blank line that
 * ends the head, then parses the status and the header fields. NextFrame de-chunks received bytes
 * and cuts the body at each blank line. Every read goes through receive, which appends to raw_ and
 * records when the peer has closed. raw_ holds bytes not yet de-chunked and body_ holds de-chunked
 * bytes not yet returned, so a partial chunk or frame survives until the next call.
 */
#include "tests/events/stream_reader.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <stdexcept>

namespace corvane::events::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Sizes are compared first so std::equal never reads past b. Each char goes through unsigned char
// because std::tolower on a negative char is undefined.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

StreamReader::StreamReader(int port, std::string_view method,
                           const std::vector<std::string>& header_lines, std::string_view target) {
  // SOCK_CLOEXEC keeps the descriptor out of any child process the test starts.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
  }
  // The head ends with an empty line and no body follows, so a POST needs its own "Content-Length:
  // 0" line among header_lines.
  std::string req = std::string(method) + " " + std::string(target) +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& line : header_lines) req += line + "\r\n";
  req += "\r\n";
  // send may write only part of the buffer, so the loop resends from off. MSG_NOSIGNAL turns a
  // closed peer into an error return instead of SIGPIPE.
  for (size_t off = 0; off < req.size();) {
    ssize_t n = ::send(fd_, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    off += static_cast<size_t>(n);
  }
}

StreamReader::~StreamReader() { Close(); }

void StreamReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 lets Close run again from the destructor and makes receive return false at
  // once.
  fd_ = -1;
}

bool StreamReader::receive(Clock::time_point deadline) {
  if (fd_ < 0 || peer_closed_) return false;
  for (;;) {
    // The remaining time is recomputed on each pass, so a poll that times out or is interrupted
    // loops back and then sees the deadline passed. A remainder under 1 ms truncates to 0 and ends
    // the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Both an orderly shutdown (0) and an error end the stream; from then on every call returns
    // false at once.
    if (n <= 0) {
      peer_closed_ = true;
      return false;
    }
    raw_.append(buf, static_cast<size_t>(n));
    // Returns after a single recv so that callers re-check their buffers for a complete head,
    // chunk or frame.
    return true;
  }
}

bool StreamReader::ReadHead(std::chrono::milliseconds timeout) {
  if (head_done_) return true;
  const auto deadline = Clock::now() + timeout;
  size_t end;
  while ((end = raw_.find("\r\n\r\n")) == std::string::npos) {
    if (!receive(deadline)) return false;
  }
  std::string head = raw_.substr(0, end);
  // The head and its four-byte terminator are removed; any bytes after it stay in raw_ as the
  // start of the body.
  raw_.erase(0, end + 4);
  head_done_ = true;

  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  // "HTTP/1.1 " is nine characters, so the code is at offsets 9 to 11; "HTTP/1.1 200 OK" yields
  // 200.
  if (status_line.size() >= 12) status_ = std::stoi(status_line.substr(9, 3));
  // The last line has no CRLF because the terminator was cut off, so npos takes the rest. A line
  // with no colon is skipped. "Last-Event-ID:" is stored with an empty value. Repeated names are
  // kept in order.
  while (line_end != std::string::npos) {
    size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string line = head.substr(start, line_end == std::string::npos ? line_end : line_end - start);
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t value = line.find_first_not_of(' ', colon + 1);
    headers_.emplace_back(line.substr(0, colon),
                          value == std::string::npos ? "" : line.substr(value));
  }
  return true;
}

std::string StreamReader::Header(std::string_view name) const {
  for (const auto& [n, v] : headers_) {
    if (equalFold(n, name)) return v;
  }
  return "";
}

// Each chunk is a hex size line, the data and a CRLF. Example: "5\r\nhello\r\n" needs 1+2+5+2 = 10
// bytes before "hello" moves to body_; a shorter raw_ is left for the next call.
void StreamReader::dechunk() {
  for (;;) {
    size_t line_end = raw_.find("\r\n");
    if (line_end == std::string::npos) return;
    size_t size = std::stoul(raw_.substr(0, line_end), nullptr, 16);
    if (raw_.size() < line_end + 2 + size + 2) return;
    body_.append(raw_, line_end + 2, size);
    raw_.erase(0, line_end + 2 + size + 2);
  }
}

std::string StreamReader::NextFrame(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  if (!ReadHead(timeout)) return "";
  for (;;) {
    dechunk();
    // A frame ends at the first "\n\n" and keeps both newlines. Frames already in body_ are
    // returned without reading the socket.
    if (size_t end = body_.find("\n\n"); end != std::string::npos) {
      std::string frame = body_.substr(0, end + 2);
      body_.erase(0, end + 2);
      return MaskTimestamps(std::move(frame));
    }
    if (!receive(deadline)) return "";
  }
}

bool StreamReader::WaitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (receive(deadline)) {
    // Bytes arriving meanwhile are dropped so that raw_ does not grow while draining.
    raw_.clear();
  }
  // A timeout returns false because peer_closed_ is still unset.
  return peer_closed_;
}

std::string MaskTimestamps(std::string text) {
  // regex_match needs the whole value to fit, so a value with fractional seconds stays unmasked.
  // The static regex is built only once.
  static const std::regex kTime(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}))");
  static constexpr std::string_view kKey = "\"ts\":\"";
  for (size_t pos = 0; (pos = text.find(kKey, pos)) != std::string::npos;) {
    pos += kKey.size();
    size_t close = text.find('"', pos);
    if (close == std::string::npos) break;
    if (std::regex_match(text.begin() + static_cast<std::ptrdiff_t>(pos),
                         text.begin() + static_cast<std::ptrdiff_t>(close), kTime)) {
      // pos stays at the value's start, and the next search begins there and finds later keys.
      text.replace(pos, close - pos, "<ts>");
    }
  }
  return text;
}

}  // namespace corvane::events::testing
