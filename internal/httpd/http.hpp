#pragma once
// Plain request and response types shared by every handler. Nothing here
// depends on the HTTP implementation, so handlers compile quickly and can be
// tested without a socket.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/sync/mutex.hpp"
#include "internal/task/executor.hpp"

namespace corvane::httpd {

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  void Add(std::string name, std::string value);
  // Replaces every field of that name.
  void Set(std::string name, std::string value);
  void Del(std::string_view name);
  // The first value, or "" when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  std::vector<std::string_view> Values(std::string_view name) const;

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool EqualFold(std::string_view a, std::string_view b);

// `s` without the blanks, tabs and line ends around it (the optional white
// space around the elements of a header field's list).
std::string_view TrimSpace(std::string_view s);

// What PercentDecode makes of "+": itself (paths), or a blank (query names
// and values, as HTML forms send them).
enum class Plus { kKept, kBlank };

// The one percent-decoder of requests: "%hh" (hex digits in either case) is
// the byte hh, "+" as `plus` says, every other byte itself. The result may
// hold any byte, NUL and "/" included. nullopt when a "%" is not followed by
// two hex digits.
std::optional<std::string> PercentDecode(std::string_view text, Plus plus);

// One query parameter, as Request::Query finds it.
struct QueryParam {
  bool present = false;              // the query names it
  std::optional<std::string> value;  // decoded; nullopt when absent or badly escaped
};

// Whether the client of a request is still there. The server cancels it
// when the client closes its connection while the handler runs (not for
// handlers that run inline on the I/O thread). Thread-safe.
class Cancellation {
 public:
  bool Cancelled() const;
  // Runs fn once on cancellation: at once, on the caller's thread, when the
  // request is cancelled already; otherwise later on the connection's I/O
  // thread, so fn must be short and must not block.
  void OnCancel(std::function<void()> fn);
  // The server's side; later calls do nothing.
  void Cancel();

 private:
  mutable sync::Mutex mu_;
  bool cancelled_ CORVANE_GUARDED_BY(mu_) = false;
  std::vector<std::function<void()>> fns_ CORVANE_GUARDED_BY(mu_);
};

struct Request {
  std::string method;        // as received
  std::string target;        // the request target exactly as received
  std::string path;          // as received, escapes and all (below a mount: the rest)
  std::string decoded_path;  // percent-decoded path
  std::string proto;         // "HTTP/1.1"
  std::string host;          // the Host header
  Headers headers;
  std::string body;
  // Set when the body could not be read whole (too large, connection
  // failed); the body is then incomplete.
  std::string body_error;
  std::string remote_addr;  // client address, after the real-address step
  std::string request_id;
  std::map<std::string, std::string, std::less<>> params;  // path parameters
  // Set by the server for handlers on the worker pool; null: never cancelled.
  std::shared_ptr<Cancellation> cancellation;
  // The server's worker pool, for work a handler leaves running after it
  // returns (the pages of a download). Set by the server; empty otherwise.
  task::Executor workers;

  // See Cancellation; without one, never cancelled and fn never runs.
  bool Cancelled() const { return cancellation && cancellation->Cancelled(); }
  void OnCancel(std::function<void()> fn) {
    if (cancellation) cancellation->OnCancel(std::move(fn));
  }

  std::string_view Param(std::string_view name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string_view{} : std::string_view(it->second);
  }

  // The first parameter called `name` in the target's query, which is all
  // that follows the target's first "?". The query splits at each "&" into
  // pairs, and a pair at its first "=" into name and value; both are
  // decoded with PercentDecode(..., Plus::kBlank), and the decoded name must
  // equal `name` byte for byte (case matters). A pair without "=" has the
  // empty value; a pair whose name is badly escaped names nothing; a
  // parameter whose value is badly escaped is present without a value.
  QueryParam Query(std::string_view name) const;
};

// Frame bytes that several streams can share; never changed once built.
using Frame = std::shared_ptr<const std::string>;

// A long-lived response (an event stream): frames are written as chunks of a
// chunked body, each pushed out as soon as it is written. Thread-safe.
class Stream {
 public:
  virtual ~Stream() = default;
  // Queues a frame without waiting; false when the queue already holds its
  // capacity of frames (or the stream has ended).
  virtual bool TryWrite(Frame frame) = 0;
  bool TryWrite(std::string frame) {
    return TryWrite(std::make_shared<const std::string>(std::move(frame)));
  }
  // Writes a frame in order with the queued ones; it is never refused and
  // does not count against the queue's capacity.
  virtual void WriteDirect(std::string frame) = 0;
  // From now on, writes `frame` directly every `period`.
  virtual void StartTicker(std::chrono::milliseconds period, std::string frame) = 0;
  // Ends the stream; frames still queued are discarded.
  virtual void Close() = 0;
  // Ends the stream once the frames already queued are written (a finite
  // body produced piece by piece). Without support for it: Close.
  virtual void Finish() { Close(); }
};

// An answer to HEAD gets the stream's head alone: neither callback runs.
// An HTTP/1.0 client gets the frames without chunked coding, the body ending
// when the connection closes.
struct StreamOptions {
  size_t queue_capacity = 256;
  // A client that takes nothing for this long is disconnected (abortively,
  // so the kernel's buffers go too): a write that makes no progress, or a
  // queue that refuses every frame offered, for the whole time.
  std::chrono::milliseconds stall_limit = std::chrono::seconds(30);
  // Runs once, just before on_end(true), when a stall ended the stream.
  std::function<void()> on_stall;
  // Runs once the headers are out, on the stream's own executor.
  std::function<void(const std::shared_ptr<Stream>&)> on_start;
  // Runs on the stream's executor each time a write has gone out, which
  // leaves room in the queue: a producer whose frame TryWrite refused
  // offers it again from here instead of polling. It may also run after
  // the stream has ended (TryWrite then refuses).
  std::function<void()> on_room;
  // Runs once when a started stream ends; client_gone tells that the client
  // went away (rather than Close being called or the server stopping).
  std::function<void(bool client_gone)> on_end;
};

struct Response {
  int status = 0;  // 0: none set; sent as 200
  Headers headers;
  std::string body;
  bool close_connection = false;
  // When set, the response is a stream with status 200 and chunked body.
  std::shared_ptr<StreamOptions> stream;
};

using Handler = std::function<void(Request&, Response&)>;

// Completes a request answered later (an asynchronous handler): call it once,
// from any thread, with the answer. Move-only. A responder destroyed without
// having been called sends its fallback answer (500), so a connection never
// waits for an answer that cannot come. The request stays alive until then.
class Responder {
 public:
  using Done = std::move_only_function<void(Response)>;

  Responder() = default;          // answers nothing
  explicit Responder(Done done);  // the fallback is a bare 500
  Responder(Done done, Response fallback);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;  // the replaced one sends its fallback
  ~Responder();

  // Sends the answer; later calls do nothing.
  void operator()(Response res);
  // True until the answer is sent (or handed on by a move).
  explicit operator bool() const { return static_cast<bool>(done_); }

 private:
  Done done_;
  Response fallback_;
};

// A handler that answers through the responder, then or later.
using AsyncHandler = std::function<void(Request&, Responder)>;

// The text body of the server's standard error answers ("404 page not found\n").
void PlainError(Response& res, int status, std::string_view text);

}  // namespace corvane::httpd
