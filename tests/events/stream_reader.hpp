#pragma once
// A client of the event stream on a raw loopback socket: sends one request,
// reads the answer's head, then cuts the chunked body into frames.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::events::testing {

using namespace std::chrono_literals;

inline constexpr std::string_view kStreamPath = "/api/v1/events/stream";

class StreamReader {
 public:
  // Connects and sends "<method> <target> HTTP/1.1" with Host and the given
  // extra header lines ("Last-Event-ID: 42").
  explicit StreamReader(int port, std::string_view method = "GET",
                        const std::vector<std::string>& header_lines = {},
                        std::string_view target = kStreamPath);
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Reads the status line and the header fields; false when they did not
  // arrive in time.
  bool ReadHead(std::chrono::milliseconds timeout = 10s);
  int status() const { return status_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  // The first value of a header field, "" when absent.
  std::string Header(std::string_view name) const;

  // The next frame, e.g. "id: 1\nevent: connected\ndata: {...}\n\n", with
  // the envelope's "ts" value replaced by <ts> when it is an RFC 3339 time
  // to the whole second; "" when no frame arrived in time or the stream
  // ended. Reads the head first when that has not been done.
  std::string NextFrame(std::chrono::milliseconds timeout = 10s);

  // True when the server ends the connection within the timeout; what
  // arrives meanwhile is discarded.
  bool WaitClosed(std::chrono::milliseconds timeout);

  // Everything received after the head that is not yet cut into frames.
  std::string Pending() const { return raw_ + body_; }

  void Close();

 private:
  // Waits for more bytes until the deadline; false on timeout or when the
  // peer closed.
  bool receive(std::chrono::steady_clock::time_point deadline);
  // Moves whole chunks from raw_ to body_.
  void dechunk();

  int fd_ = -1;
  bool peer_closed_ = false;
  bool head_done_ = false;
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string raw_;   // received, not yet de-chunked
  std::string body_;  // de-chunked, not yet cut into frames
};

// Replaces the value of every "ts" key holding an RFC 3339 time to the whole
// second with <ts>.
std::string MaskTimestamps(std::string text);

}  // namespace corvane::events::testing
