/*
 * Speaks HTTP/1.1 over a loopback socket and cuts a chunked event stream into frames. StreamParser
 * holds the state: Feed appends bytes to raw_, and readHead consumes the head once its blank line
 * arrives. After that, dechunk moves whole chunks from raw_ into body_, and NextFrame hands out
 * frames ending in a blank line from body_. StreamReader wraps one socket: receive polls it and
 * feeds the parser, while ReadHead and nextRaw loop on receive against one deadline. NextFrame,
 * Next and ReadConnected post-process what nextRaw returns.
 */
#include "tests/support/stream_reader.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <stdexcept>

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

bool equalFold(std::string_view a, std::string_view b) {
  // Strings of different length are unequal at once; characters go through unsigned char so
  // tolower never sees a negative value.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string StreamRequest(int port, std::string_view method,
                          const std::vector<std::string>& header_lines, std::string_view target) {
  // The caller's lines follow Host, and the request ends with the blank line and no body.
  std::string req = std::string(method) + " " + std::string(target) +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& line : header_lines) req += line + "\r\n";
  return req + "\r\n";
}

Event ParseFrame(std::string_view frame) {
  Event ev;
  // A key matches only with exactly one space after its colon, so "data:x" is ignored; a repeated
  // key keeps its last value.
  while (!frame.empty()) {
    const size_t nl = frame.find('\n');
    const std::string_view line = frame.substr(0, nl);
    if (line.starts_with("id: ")) ev.id = line.substr(4);
    if (line.starts_with("event: ")) ev.name = line.substr(7);
    if (line.starts_with("data: ")) ev.data = line.substr(6);
    // A last line without a trailing newline is still read before the loop stops.
    if (nl == std::string_view::npos) break;
    frame.remove_prefix(nl + 1);
  }
  // "payload" comes right before "ts": the envelope's keys are sorted.
  static constexpr std::string_view kKey = "\"payload\":";
  const size_t start = ev.data.find(kKey);
  // rfind takes the last ",\"ts\":", so a "ts" inside the payload does not cut it short; data
  // {"payload":{"a":1},"ts":"..."} gives payload {"a":1}.
  const size_t ts = ev.data.rfind(",\"ts\":");
  if (start != std::string::npos && ts != std::string::npos && ts > start) {
    ev.payload = ev.data.substr(start + kKey.size(), ts - start - kKey.size());
  }
  return ev;
}

std::string MaskTimestamps(std::string text) {
  static const std::regex kTime(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}))");
  static constexpr std::string_view kKey = "\"ts\":\"";
  // Values that fail the time pattern, such as "ts":"soon", are left alone, and the search goes on
  // from the value's start.
  for (size_t pos = 0; (pos = text.find(kKey, pos)) != std::string::npos;) {
    pos += kKey.size();
    size_t close = text.find('"', pos);
    if (close == std::string::npos) break;
    // The whole value must match, so a time with fractional seconds is kept as it is.
    if (std::regex_match(text.begin() + static_cast<std::ptrdiff_t>(pos),
                         text.begin() + static_cast<std::ptrdiff_t>(close), kTime)) {
      text.replace(pos, close - pos, "<ts>");
    }
  }
  return text;
}

// --- StreamParser ---

void StreamParser::Feed(std::string_view bytes) {
  raw_.append(bytes);
  // Bytes after the head are de-chunked in the same Feed that completes the head.
  if (!head_done_) readHead();
  if (head_done_) dechunk();
}

void StreamParser::readHead() {
  const size_t end = raw_.find("\r\n\r\n");
  // Nothing is consumed until the blank line arrives, so a head split across reads is parsed whole
  // later.
  if (end == std::string::npos) return;
  const std::string head = raw_.substr(0, end);
  raw_.erase(0, end + 4);
  head_done_ = true;

  size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  // The code is read from offset 9 of "HTTP/1.1 200 OK"; a shorter status line leaves status_ at
  // 0.
  if (status_line.size() >= 12) status_ = std::atoi(status_line.c_str() + 9);
  // Lines without a colon are skipped; a value loses its leading spaces but keeps any trailing
  // ones.
  while (line_end != std::string::npos) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, line_end == std::string::npos ? line_end : line_end - start);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t value = line.find_first_not_of(' ', colon + 1);
    headers_.emplace_back(line.substr(0, colon),
                          value == std::string::npos ? "" : line.substr(value));
  }
}

std::string StreamParser::Header(std::string_view name) const {
  for (const auto& [n, v] : headers_) {
    if (equalFold(n, name)) return v;
  }
  return "";
}

void StreamParser::dechunk() {
  // Offsets rather than erasing each chunk: a benchmark reads thousands of
  // frames a second through here.
  size_t pos = 0;
  for (;;) {
    const size_t line_end = raw_.find("\r\n", pos);
    if (line_end == std::string::npos) break;
    // stoul stops at the first non-hex character; a size line with no hex digit throws out of
    // Feed.
    const size_t size = std::stoul(raw_.substr(pos, line_end - pos), nullptr, 16);
    // A chunk is taken only when its data and trailing CRLF are all here; "5\r\nhello\r\n" needs
    // 1+2+5+2 = 10 bytes, and a shorter tail waits in raw_.
    if (raw_.size() < line_end + 2 + size + 2) break;
    body_.append(raw_, line_end + 2, size);
    pos = line_end + 2 + size + 2;
  }
  // One erase per Feed drops all consumed chunks together.
  raw_.erase(0, pos);
}

std::optional<std::string> StreamParser::NextFrame() {
  // Searching from taken_ skips frames already handed out; body_ is compacted only when no whole
  // frame remains.
  const size_t end = body_.find("\n\n", taken_);
  if (end == std::string::npos) {
    body_.erase(0, taken_);
    taken_ = 0;
    return std::nullopt;
  }
  // The frame includes its terminating blank line.
  std::string frame = body_.substr(taken_, end + 2 - taken_);
  taken_ = end + 2;
  return frame;
}

void StreamParser::Discard() {
  raw_.clear();
  body_.clear();
  taken_ = 0;
}

// --- StreamReader ---

StreamReader::StreamReader(int port, std::string_view method,
                           const std::vector<std::string>& header_lines, std::string_view target) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed socket call and a failed connect both close and throw.
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Close();
    throw std::runtime_error("event stream: cannot connect to port " + std::to_string(port));
  }
  const std::string req = StreamRequest(port, method, header_lines, target);
  for (size_t off = 0; off < req.size();) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE.
    const ssize_t n = ::send(fd_, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      Close();
      throw std::runtime_error("event stream: cannot send the request");
    }
    off += static_cast<size_t>(n);
  }
}

StreamReader::~StreamReader() { Close(); }

void StreamReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool StreamReader::receive(Clock::time_point deadline) {
  // After the peer closed, no more reads are tried, and each later call fails at once.
  if (fd_ < 0 || peer_closed_) return false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A poll timeout or interruption loops, and the next pass returns false once no time is left.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    // An orderly close (0) and an error both mark the peer closed.
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      peer_closed_ = true;
      return false;
    }
    parser_.Feed(std::string_view(buf, static_cast<size_t>(n)));
    return true;
  }
}

bool StreamReader::ReadHead(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!parser_.head_done()) {
    if (!receive(deadline)) return false;
  }
  return true;
}

std::optional<std::string> StreamReader::nextRaw(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // After the first call the head is already done, so this returns at once.
  if (!ReadHead(timeout)) return std::nullopt;
  for (;;) {
    // Frames already buffered are returned before any new read.
    if (auto frame = parser_.NextFrame()) return frame;
    if (!receive(deadline)) return std::nullopt;
  }
}

std::string StreamReader::NextFrame(std::chrono::milliseconds timeout) {
  auto frame = nextRaw(timeout);
  // An empty string can only mean timeout or end of stream, since every real frame ends in a blank
  // line.
  return frame ? MaskTimestamps(std::move(*frame)) : "";
}

std::optional<Event> StreamReader::Next(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Each pass gets only what remains of one deadline, so heartbeats cannot stretch the wait;
    // with 0 ms left, frames already buffered are still returned.
    auto frame = nextRaw(std::max(left, 0ms));
    if (!frame) return std::nullopt;
    if (frame->starts_with(":")) continue;  // a comment: the heartbeat
    return ParseFrame(*frame);
  }
}

bool StreamReader::ReadConnected(std::chrono::milliseconds timeout) {
  auto first = Next(timeout);
  // Any other first event, or none at all, gives false.
  return first && first->name == "connected";
}

bool StreamReader::WaitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (receive(deadline)) parser_.Discard();
  return peer_closed_;
}

}  // namespace corvane::testing
