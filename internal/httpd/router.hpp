#pragma once
// Routes requests by method and path pattern. Patterns are literal segments
// and one-segment parameters in braces ("/cameras/{id}/start"), which may
// end in a literal the segment must end in ("/takes/{id}.csv": the segment
// "7.csv" gives id "7"); the first route registered that matches wins, so a
// route with such an ending goes before the plain one. A router can
// be mounted under a path prefix, optionally behind a filter that may answer
// the request itself (the API-key check).

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/httpd/http.hpp"
#include "internal/metrics/metrics.hpp"

namespace corvane::httpd {

// How a handler runs: on the I/O thread (it must not block); on the worker
// pool (short blocking work such as database statements); or, for an
// AsyncHandler that may wait seconds on a peer (a command to a down broker),
// on the worker pool with the answer coming through its Responder, then or
// later from any thread, while the connection waits without holding a thread.
enum class Exec { kInline, kBlocking, kAsync };

// A filter returns true to pass the request on, false when it has answered.
using Filter = std::function<bool(Request&, Response&)>;

// The nine standard methods; any other is answered 405 before routing.
bool IsStandardMethod(std::string_view method);

// Whether a handler needs the request body. The server reads the body of a
// request for an endpoint that ignores it no further than it has arrived
// with the head: the handler runs at once, so a slow, stalled or malformed
// body cannot hold it up; a connection whose body was left unread closes
// after the answer.
enum class Body { kRead, kIgnored };

struct Endpoint {
  Handler handler;
  Exec exec = Exec::kInline;
  AsyncHandler async_handler;  // set instead of handler for Exec::kAsync
  Body body = Body::kRead;
  // Where the server counts the request: the route's pattern as seen from
  // the root router, or "other" for answers the router gives itself.
  metrics::RouteCounters* counters = metrics::HttpOther();
};

class Router {
 public:
  // Registers a handler for one method and pattern.
  void Handle(std::string_view method, std::string_view pattern, Handler handler,
              Exec exec = Exec::kInline);
  // Registers a handler that answers through its Responder (Exec::kAsync).
  // An exception it throws before answering gets the usual 500.
  void HandleAsync(std::string_view method, std::string_view pattern, AsyncHandler handler,
                   Body body = Body::kRead);
  // Registers a handler for the nine standard methods.
  void HandleAll(std::string_view pattern, Handler handler, Exec exec = Exec::kInline);
  // Serves every path equal to `prefix` or below "prefix/" with `sub`, which
  // sees the rest of the path ("/" when nothing follows). The filter runs
  // first. The router keeps a copy of `sub` whose routes are counted under
  // their full patterns ("/api/v1" + "/cameras/{id}"); a mounted handler
  // counts under "prefix/*". A prefix of "/" takes every path no other route takes, for every
  // standard method.
  void Mount(std::string_view prefix, std::shared_ptr<const Router> sub, Filter filter = {});
  void Mount(std::string_view prefix, Handler handler, Exec exec = Exec::kInline);

  // Finds the endpoint for the request, filling req.params and rewriting
  // req.path below mounts. The path is split at each "/" as received, and
  // each segment is percent-decoded once (httpd::PercentDecode, "+" kept)
  // before it is compared with a pattern's literal segment or becomes a
  // parameter: "%3A" and ":" are alike, and "%2F" is a "/" inside its
  // segment. Unmatched paths get the 404 text answer; a pattern served for
  // other methods gets 405 with one Allow header per method; a malformed
  // escape gets 400.
  Endpoint Resolve(Request& req) const;

  // Every route as "METHOD /pattern", mounted routers' routes with their
  // prefix in front, in registration order (a router's own routes before its
  // mounts). A pattern served for all nine standard methods (HandleAll) and a
  // mounted handler are listed once with "*" as the method.
  std::vector<std::string> Routes() const;

 private:
  struct Route {
    std::string pattern;  // as registered
    std::vector<std::string> segments;
    std::string method;
    Endpoint endpoint;
  };
  struct MountPoint {
    std::string prefix;
    std::vector<std::string> segments;  // of the prefix; "/" has one empty segment
    std::shared_ptr<const Router> sub;
    Filter filter;
    std::optional<Endpoint> endpoint;
    // For a mounted handler: its counters per standard method.
    std::array<metrics::RouteCounters*, 9> counters{};
  };

  // A copy of `sub` whose routes and mounts count under `prefix`.
  static std::shared_ptr<const Router> countedUnder(const Router& sub, std::string_view prefix);
  static void countMountedHandler(MountPoint& m, std::string_view outer_prefix);
  static Endpoint mountedEndpoint(const MountPoint& m, std::string_view method);

  static bool match(const std::vector<std::string>& pattern,
                    const std::vector<std::string>& segments,
                    std::map<std::string, std::string, std::less<>>& params);
  static bool underPrefix(const MountPoint& m, const std::vector<std::string>& segments);

  std::vector<Route> routes_;
  std::vector<MountPoint> mounts_;
};

}  // namespace corvane::httpd
