#pragma once
// Writing answers on a connection's socket: whole answers, the head of a
// stream alone, streams, and the plain answers to requests that cannot be
// served. Each runs on the connection's executor; the caller has stopped any
// read timeout first.

#include <cstdint>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "internal/httpd/http.hpp"

namespace corvane::httpd::detail {

using Socket = boost::asio::ip::tcp::socket;
template <typename T>
using Awaitable = boost::asio::awaitable<T>;

// Sends a whole answer (status 0 as 200) for `method`: HEAD gets the headers
// alone; 1xx, 204 and 304 answers carry no body and no length. `version` is
// the request's (10 or 11). True when the write succeeded.
Awaitable<bool> WriteAnswer(Socket& socket, std::string_view method, const Response& res,
                            int version, bool keep_alive);

// The head alone of a streaming answer (HEAD on a stream). True when the
// connection can carry another request.
Awaitable<bool> WriteStreamHead(Socket& socket, const Response& res, int version, bool keep_alive);

// Serves a streaming answer until it ends (see StreamOptions); the
// connection closes after it. Returns the status and the body bytes written.
Awaitable<std::pair<int, uint64_t>> ServeStream(Socket& socket, const Response& res, int version);

// "HTTP/1.1 <status>" with the status as the plain-text body and
// "Connection: close". True when the write succeeded.
Awaitable<bool> WritePlainAnswer(Socket& socket, std::string_view status);

}  // namespace corvane::httpd::detail
