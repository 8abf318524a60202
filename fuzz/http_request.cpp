// The HTTP request path: the fuzzer's bytes arrive on one connection served
// by the server's own session, which reads request heads (with their header
// limits), refuses ambiguous framing (Transfer-Encoding, Content-Length,
// Host), routes, reads bodies (chunked ones too, within the body limit) and
// answers, request after request, until the bytes run out. A socket pair
// stands in for the TCP connection; everything runs on this thread but the
// asynchronous handler, which runs on a one-thread pool as in the server.
//
// Whatever the bytes, the session must end once they have run out, and
// whatever it sent must be HTTP answers.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>

#include "check.hpp"
#include "internal/httpd/allowed_hosts.hpp"
#include "internal/httpd/detail/session.hpp"
#include "internal/httpd/router.hpp"
#include "internal/httpd/server.hpp"
#include "internal/httpd/steps.hpp"
#include "internal/task/elastic_pool.hpp"

using corvane::fuzz::Check;
namespace asio = boost::asio;
namespace httpd = corvane::httpd;

namespace {

// Small limits, so that inputs of a few KiB reach them; the Host check as
// the hub has it.
httpd::ServerOptions smallLimits() {
  httpd::ServerOptions o;
  o.max_header_bytes = 2048;
  o.max_body_bytes = 1024;
  o.allowed_hosts = *httpd::AllowedHosts::Parse({"hub.rig.example"}, "fuzz");
  return o;
}

// Routes of each kind the hub has: inline, a body read or ignored, an
// asynchronous answer, path parameters, a mount, a stream.
std::shared_ptr<httpd::Router> routes() {
  auto root = std::make_shared<httpd::Router>();
  root->Handle("POST", "/api/v1/cameras", [](httpd::Request& req, httpd::Response& res) {
    res.status = req.body_error.empty() ? 201 : 400;
    res.body = req.body_error.empty() ? req.body : req.body_error;
  });
  root->HandleAll("/api/v1/cameras/{id}", [](httpd::Request& req, httpd::Response& res) {
    res.headers.Set("Content-Type", "application/json");
    res.body = std::string(req.Param("id"));
  });
  root->HandleAsync(
      "POST", "/api/v1/cameras/{id}/start",
      [](httpd::Request& req, httpd::Responder respond) {
        httpd::Response res;
        res.body = std::string(req.Param("id"));
        respond(std::move(res));
      },
      httpd::Body::kIgnored);
  root->Handle("GET", "/api/v1/events", [](httpd::Request&, httpd::Response& res) {
    res.stream = std::make_shared<httpd::StreamOptions>();
    res.stream->on_start = [](const std::shared_ptr<httpd::Stream>& stream) {
      stream->WriteDirect("event: hello\ndata: {}\n\n");
      stream->Finish();
    };
  });
  root->Mount("/assets", [](httpd::Request& req, httpd::Response& res) { res.body = req.path; });
  return root;
}

struct Harness {
  httpd::ServerOptions options = smallLimits();
  std::shared_ptr<httpd::Router> root = routes();
  corvane::task::ElasticPool pool{{.max_threads = 1}};
  httpd::RequestIDs ids{"fuzz"};
  std::atomic<bool> shutting_down{false};
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>(1);
  bool ended = false;  // the session has called forget
  httpd::detail::SessionContext ctx{.options = options,
                                    .root = *root,
                                    .pool = pool,
                                    .workers = pool.AsExecutor(),
                                    .request_ids = ids,
                                    .color = false,
                                    .shutting_down = shutting_down,
                                    .forget = [this](uint64_t) { ended = true; }};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The request log goes to standard output: one line per request is noise
  // here (libFuzzer reports on standard error).
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Lives for the whole run: its pool thread is never joined.
  static Harness& h = *new Harness;

  int fds[2];
  Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "a socket pair");
  // The whole input, then the end of the stream (inputs stay below the
  // socket's buffer, so this does not block).
  for (size_t off = 0; off < size;) {
    ssize_t n = write(fds[1], data + off, size - off);
    Check(n > 0, "the input fits the socket's buffer");
    off += static_cast<size_t>(n);
  }
  shutdown(fds[1], SHUT_WR);

  asio::ip::tcp::socket server_side(*h.io);
  boost::system::error_code ec;
  server_side.assign(asio::ip::tcp::v4(), fds[0], ec);
  Check(!ec, "the socket is taken");
  asio::posix::stream_descriptor client(*h.io, fds[1]);

  std::string answers;
  bool read_all = false;
  asio::async_read(client, asio::dynamic_buffer(answers),
                   [&](const boost::system::error_code&, size_t) { read_all = true; });

  h.ended = false;
  h.io->restart();
  auto work = asio::make_work_guard(*h.io);
  httpd::detail::Session::New(h.ctx, h.io, std::move(server_side))->Start(1);
  // Until the session has ended and closed its side.
  while (!h.ended || !read_all) h.io->run_one();

  Check(answers.empty() || answers.starts_with("HTTP/1.1 ") || answers.starts_with("HTTP/1.0 "),
        "the session sends HTTP answers");
  return 0;
}
