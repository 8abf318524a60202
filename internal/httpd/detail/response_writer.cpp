/*
 * Writes answers to a connection's socket as coroutines. A whole answer is built as one string,
 * the head from Head plus the body, and sent in a single async_write. A stream gets its head from
 * streamHead, then a StreamWriter whose Run drives the body until the stream ends or the client
 * goes. Through as_tuple, write errors come back in the results rather than as exceptions.
 */
#include "internal/httpd/detail/response_writer.hpp"

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "internal/httpd/detail/head.hpp"
#include "internal/httpd/detail/stream_writer.hpp"

namespace corvane::httpd::detail {
namespace {

namespace asio = boost::asio;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The head a streaming answer starts with: a chunked body for HTTP/1.1;
// for HTTP/1.0, which knows no chunks, a body that ends with the
// connection.
std::string streamHead(const Response& res, int version, bool keep_alive) {
  Headers headers = res.headers;
  if (version == 10 || !keep_alive) headers.Set("Connection", "close");
  if (version != 10) headers.Set("Transfer-Encoding", "chunked");
  // keep_alive is passed as true so that Head adds no Connection field of its own; the close
  // decision already rides in headers.
  return Head(200, version, headers, /*keep_alive=*/true, std::nullopt);
}

}  // namespace

Awaitable<bool> WriteAnswer(Socket& socket, std::string_view method, const Response& res,
                            int version, bool keep_alive) {
  const int status = res.status ? res.status : 200;
  // A 304 gets neither Content-Length nor body, while a HEAD for a 404 still gets the
  // Content-Length of the body it leaves out.
  const bool bodiless = status < 200 || status == 204 || status == 304;
  std::string out = Head(status, version, res.headers, keep_alive,
                         bodiless ? std::nullopt : std::optional<size_t>(res.body.size()));
  if (!bodiless && method != "HEAD") out += res.body;
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(out), kTuple);
  co_return !ec;
}

Awaitable<bool> WriteStreamHead(Socket& socket, const Response& res, int version, bool keep_alive) {
  std::string head = streamHead(res, version, keep_alive);
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(head), kTuple);
  // Without a length, an HTTP/1.0 answer ends only with the connection.
  co_return !ec && version != 10;
}

Awaitable<std::pair<int, uint64_t>> ServeStream(Socket& socket, const Response& res, int version) {
  const StreamOptions& options = *res.stream;
  std::string head = streamHead(res, version, true);
  boost::system::error_code nodelay_ec;
  // Turns off Nagle so small stream chunks go out at once; a failure to set it is ignored.
  socket.set_option(boost::asio::ip::tcp::no_delay(true), nodelay_ec);
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(head), kTuple);
  if (ec) {
    // The stream never started, so on_start is not called, and on_end reports the client as gone.
    if (options.on_end) options.on_end(true);
    co_return std::pair{200, uint64_t{0}};
  }
  const bool chunked = version != 10;
  auto stream = std::make_shared<StreamWriter>(socket.get_executor(), options.queue_capacity,
                                               chunked, options.stall_limit, options.on_room);
  if (options.on_start) options.on_start(stream);
  const auto end = co_await stream->Run(socket);
  if (end.stalled && options.on_stall) options.on_stall();
  if (options.on_end) options.on_end(end.client_gone);
  // Sends the terminating zero-size chunk; its result is not checked, since the connection ends
  // after the stream.
  if (!end.client_gone && chunked) {
    static constexpr std::string_view kLast = "0\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(kLast), kTuple);
  }
  // The status is always 200; the byte count is the body bytes the StreamWriter reports, the head
  // excluded.
  co_return std::pair{200, end.bytes};
}

Awaitable<bool> WritePlainAnswer(Socket& socket, std::string_view status) {
  std::string out = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n{}",
      status, status);
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(out), kTuple);
  co_return !ec;
}

}  // namespace corvane::httpd::detail
