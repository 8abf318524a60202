#pragma once
// A client of the event stream: one request on a raw loopback socket, then
// the answer's head, the de-chunked body cut into frames, and each frame's
// event name, id, data and the envelope's payload.
//
// StreamParser does the cutting on bytes handed to it, for callers that
// read many sockets themselves (the benchmarks); StreamReader owns one
// socket and waits for what it needs.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::testing {

using namespace std::chrono_literals;

inline constexpr std::string_view kStreamPath = "/api/v1/events/stream";

// The request line and header block of a stream request: "<method> <target>
// HTTP/1.1", Host, then the given lines ("Last-Event-ID: 42").
std::string StreamRequest(int port, std::string_view method = "GET",
                          const std::vector<std::string>& header_lines = {},
                          std::string_view target = kStreamPath);

// One frame taken apart. A comment frame (": heartbeat") has neither name
// nor data.
struct Event {
  std::string id;
  std::string name;     // the "event:" line
  std::string data;     // the "data:" line: the envelope
  std::string payload;  // the envelope's "payload" value as sent, "" when none
};
Event ParseFrame(std::string_view frame);

// Replaces the value of every "ts" key holding an RFC 3339 time to the whole
// second with <ts>.
std::string MaskTimestamps(std::string text);

class StreamParser {
 public:
  // Takes bytes as they came off the socket.
  void Feed(std::string_view bytes);

  // The head, once its blank line has arrived.
  bool head_done() const { return head_done_; }
  int status() const { return status_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  // The first value of a header field (any case), "" when absent.
  std::string Header(std::string_view name) const;

  // The next whole frame as sent, e.g. "id: 1\nevent: connected\ndata:
  // {...}\n\n"; nullopt until one is complete.
  std::optional<std::string> NextFrame();

  // Everything after the head not yet cut into frames.
  std::string Pending() const { return raw_ + body_.substr(taken_); }
  // Forgets what has not been cut yet.
  void Discard();

 private:
  void readHead();
  void dechunk();

  bool head_done_ = false;
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string raw_;   // received, not yet de-chunked
  std::string body_;  // de-chunked; frames before taken_ are handed out
  size_t taken_ = 0;
};

class StreamReader {
 public:
  // Connects to 127.0.0.1:port and sends StreamRequest(...); throws
  // std::runtime_error when that fails.
  explicit StreamReader(int port, std::string_view method = "GET",
                        const std::vector<std::string>& header_lines = {},
                        std::string_view target = kStreamPath);
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Reads the status line and the header fields; false when they did not
  // arrive in time.
  bool ReadHead(std::chrono::milliseconds timeout = 10s);
  int status() const { return parser_.status(); }
  const std::vector<std::pair<std::string, std::string>>& headers() const {
    return parser_.headers();
  }
  std::string Header(std::string_view name) const { return parser_.Header(name); }

  // The next frame with its timestamps masked (MaskTimestamps); "" when no
  // frame arrived in time or the stream ended.
  std::string NextFrame(std::chrono::milliseconds timeout = 10s);

  // The next event, comment frames skipped, nothing masked; nullopt when
  // none arrived in time or the stream ended.
  std::optional<Event> Next(std::chrono::milliseconds timeout = 10s);

  // Reads the first event; true when it is the stream's "connected" one.
  bool ReadConnected(std::chrono::milliseconds timeout = 10s);

  // True when the server ends the connection within the timeout; what
  // arrives meanwhile is discarded.
  bool WaitClosed(std::chrono::milliseconds timeout);

  // Everything received after the head that is not yet cut into frames.
  std::string Pending() const { return parser_.Pending(); }

  void Close();

 private:
  // Waits for more bytes until the deadline and feeds them to the parser;
  // false on timeout or when the peer closed.
  bool receive(std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> nextRaw(std::chrono::milliseconds timeout);

  int fd_ = -1;
  bool peer_closed_ = false;
  StreamParser parser_;
};

}  // namespace corvane::testing
