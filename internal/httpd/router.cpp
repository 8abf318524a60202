/*
 * Matches a request's percent-decoded path segments against registered patterns and mounts, and
 * returns the Endpoint to run or a fixed error Endpoint built by answer. Resolve tries the
 * router's own routes first in registration order, then prefix mounts, then a "/" mount, and only
 * then answers 405 or 404. Mounting copies the sub-router through countedUnder, so every route's
 * metrics counters name its full pattern as seen from the root. A mounted handler gets one counter
 * per standard method, indexed by position in kStandardMethods. Routes lists the same tree as
 * text.
 */
#include "internal/httpd/router.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace corvane::httpd {
namespace {

// The order matters: methodIndex uses a method's position here to pick its slot in
// MountPoint::counters.
constexpr std::array<std::string_view, 9> kStandardMethods = {
    "CONNECT", "DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT", "TRACE"};

// One leading "/" is dropped, then every "/" separates, so "" and "/" give [""], "/a/" gives ["a",
// ""] and "//a" gives ["", "a"].
std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    size_t slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// A request path's segments, each percent-decoded once (an escaped "/" is
// part of its segment, not a separator); nullopt for a malformed escape.
std::optional<std::vector<std::string>> decodedSegments(std::string_view path) {
  // Splitting before decoding keeps a decoded "%2F" inside its segment.
  std::vector<std::string> segments = split(path);
  for (std::string& s : segments) {
    auto decoded = PercentDecode(s, Plus::kKept);
    if (!decoded) return std::nullopt;
    s = *std::move(decoded);
  }
  return segments;
}

// The rest of `path` below its first `n` segments: "/" and the segments
// after them as received, or "/" when none follow.
std::string pathBelow(std::string_view path, size_t n) {
  // Counts separators in the raw path: "/api/v1/cameras" with n=2 gives "/cameras", while "/api"
  // or "/api/" with n=1 gives "/".
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (size_t i = 0; i < n; ++i) {
    const size_t slash = path.find('/');
    if (slash == std::string_view::npos) return "/";
    path.remove_prefix(slash + 1);
  }
  return "/" + std::string(path);
}

// A parameter segment: "{id}", or "{id}.csv" with a literal ending that the
// path's segment must have (and more before it).
struct ParamSegment {
  std::string_view name;
  std::string_view ending;
};

// "{id}.csv" gives name "id" and ending ".csv". "{}", "{id" and "{" are not parameters and compare
// as literal text.
std::optional<ParamSegment> paramOf(std::string_view segment) {
  if (segment.size() < 2 || segment.front() != '{') return std::nullopt;
  const size_t close = segment.find('}');
  if (close == std::string_view::npos || close == 1) return std::nullopt;
  return ParamSegment{segment.substr(1, close - 1), segment.substr(close + 1)};
}

// An Endpoint that copies a fixed response, runs inline and counts under "other"; used for the
// router's own 400, 404 and 405 answers and for filter refusals.
Endpoint answer(Response res) {
  return Endpoint{[res = std::move(res)](Request&, Response& out) { out = res; },
                  Exec::kInline,
                  {},
                  Body::kRead,
                  metrics::HttpOther()};
}

// "/api/v1" + "/cameras" is "/api/v1/cameras"; a sub-router's "/" is the
// prefix itself.
std::string joinPattern(std::string_view prefix, std::string_view pattern) {
  // An empty or "/" prefix adds nothing; a "/" pattern adds nothing to the prefix.
  if (prefix.empty() || prefix == "/") return std::string(pattern);
  if (pattern == "/") return std::string(prefix);
  return std::string(prefix) + std::string(pattern);
}

// Returns 9, one past the last index, for any non-standard method.
size_t methodIndex(std::string_view method) {
  return static_cast<size_t>(std::find(kStandardMethods.begin(), kStandardMethods.end(), method) -
                             kStandardMethods.begin());
}

}  // namespace

bool IsStandardMethod(std::string_view method) {
  return std::find(kStandardMethods.begin(), kStandardMethods.end(), method) !=
         kStandardMethods.end();
}

// Pattern segments are split but not decoded, so a literal segment is compared as written with the
// decoded path segment.
void Router::Handle(std::string_view method, std::string_view pattern, Handler handler, Exec exec) {
  routes_.push_back(Route{
      std::string(pattern), split(pattern), std::string(method),
      Endpoint{std::move(handler), exec, {}, Body::kRead, metrics::HttpRoute(method, pattern)}});
}

void Router::HandleAsync(std::string_view method, std::string_view pattern, AsyncHandler handler,
                         Body body) {
  routes_.push_back(Route{
      std::string(pattern), split(pattern), std::string(method),
      Endpoint{{}, Exec::kAsync, std::move(handler), body, metrics::HttpRoute(method, pattern)}});
}

// Registers nine separate routes, each with its own counters under the same pattern.
void Router::HandleAll(std::string_view pattern, Handler handler, Exec exec) {
  for (std::string_view m : kStandardMethods) Handle(m, pattern, handler, exec);
}

// The sub-router is copied now, so routes added to `sub` afterwards are not served here.
void Router::Mount(std::string_view prefix, std::shared_ptr<const Router> sub, Filter filter) {
  mounts_.push_back(MountPoint{std::string(prefix),
                               split(prefix),
                               countedUnder(*sub, prefix),
                               std::move(filter),
                               std::nullopt,
                               {}});
}

void Router::Mount(std::string_view prefix, Handler handler, Exec exec) {
  MountPoint m{std::string(prefix),
               split(prefix),
               nullptr,
               {},
               Endpoint{std::move(handler), exec, {}, Body::kRead},
               {}};
  countMountedHandler(m, "");
  mounts_.push_back(std::move(m));
}

std::shared_ptr<const Router> Router::countedUnder(const Router& sub, std::string_view prefix) {
  auto copy = std::make_shared<Router>(sub);
  for (Route& r : copy->routes_) {
    r.endpoint.counters = metrics::HttpRoute(r.method, joinPattern(prefix, r.pattern));
  }
  for (MountPoint& m : copy->mounts_) {
    if (m.sub) {
      // A nested router counts under both prefixes joined, recursively.
      m.sub = countedUnder(*m.sub, joinPattern(prefix, m.prefix));
    } else {
      // A nested mounted handler is recounted under the joined outer prefix.
      countMountedHandler(m, prefix);
    }
  }
  return copy;
}

void Router::countMountedHandler(MountPoint& m, std::string_view outer_prefix) {
  std::string full = joinPattern(outer_prefix, m.prefix);
  std::string route = full == "/" ? "/*" : full + "/*";
  for (size_t i = 0; i < kStandardMethods.size(); ++i) {
    m.counters[i] = metrics::HttpRoute(kStandardMethods[i], route);
  }
}

Endpoint Router::mountedEndpoint(const MountPoint& m, std::string_view method) {
  Endpoint ep = *m.endpoint;
  size_t i = methodIndex(method);
  // A non-standard method falls outside the array and counts as "other".
  ep.counters = i < m.counters.size() ? m.counters[i] : metrics::HttpOther();
  return ep;
}

bool Router::match(const std::vector<std::string>& pattern,
                   const std::vector<std::string>& segments,
                   std::map<std::string, std::string, std::less<>>& params) {
  if (segments.size() != pattern.size()) return false;
  // Parameters are collected apart and merged only on a full match, so a failed pattern leaves
  // `params` untouched.
  std::map<std::string, std::string, std::less<>> found;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (auto param = paramOf(pattern[i])) {
      std::string_view value = segments[i];
      if (!param->ending.empty()) {
        // The segment must be longer than the ending: "7.csv" gives "7", while ".csv" alone does
        // not match.
        if (value.size() <= param->ending.size() || !value.ends_with(param->ending)) return false;
        value.remove_suffix(param->ending.size());
      }
      // A parameter may be empty between two slashes, not at the end.
      if (value.empty() && i + 1 == pattern.size()) return false;
      found[std::string(param->name)] = value;
    } else if (pattern[i] != segments[i]) {
      return false;
    }
  }
  // std::map::merge keeps a key already in params rather than replacing it.
  params.merge(found);
  return true;
}

// Whether the decoded `segments` lie at or below the mount's prefix.
bool Router::underPrefix(const MountPoint& m, const std::vector<std::string>& segments) {
  // The path's decoded segments are compared with the prefix's segments as written.
  if (segments.size() < m.segments.size()) return false;
  return std::equal(m.segments.begin(), m.segments.end(), segments.begin());
}

Endpoint Router::Resolve(Request& req) const {
  // An empty path resolves like "/".
  const std::string path = req.path.empty() ? std::string("/") : req.path;
  const auto segments = decodedSegments(path);
  if (!segments) {
    Response res;
    PlainError(res, 400, "400 bad request: malformed escape in path");
    return answer(std::move(res));
  }

  // Methods of routes whose pattern matched, deduplicated, in registration order.
  std::vector<std::string> allowed;
  for (const Route& route : routes_) {
    std::map<std::string, std::string, std::less<>> params;
    if (!match(route.segments, *segments, params)) continue;
    // The first matching route with this method wins; earlier matches for other methods only add
    // to `allowed`.
    if (route.method == req.method) {
      req.params.merge(params);
      return route.endpoint;
    }
    if (std::find(allowed.begin(), allowed.end(), route.method) == allowed.end()) {
      allowed.push_back(route.method);
    }
  }

  // The "/" mount is held back until no other mount takes the path, wherever it was registered.
  const MountPoint* catch_all = nullptr;
  for (const MountPoint& m : mounts_) {
    if (m.prefix == "/") {
      catch_all = &m;
      continue;
    }
    // Prefix mounts are tried in registration order and the first covering the path wins, even
    // over a 405 from this router's routes.
    if (!underPrefix(m, *segments)) continue;
    // Rewritten before the filter runs, from the raw path, so escapes survive: "/api/v1/x" under
    // "/api/v1" becomes "/x".
    req.path = pathBelow(path, m.segments.size());
    if (m.filter) {
      Response res;
      if (!m.filter(req, res)) return answer(std::move(res));
    }
    // The sub-router resolves the rewritten path and gives its own 404 or 405.
    return m.sub ? m.sub->Resolve(req) : mountedEndpoint(m, req.method);
  }

  // req.path is left whole here, since the catch-all prefix has no segment to strip.
  if (catch_all) {
    if (catch_all->filter) {
      Response res;
      if (!catch_all->filter(req, res)) return answer(std::move(res));
    }
    return catch_all->sub ? catch_all->sub->Resolve(req) : mountedEndpoint(*catch_all, req.method);
  }

  Response res;
  if (!allowed.empty()) {
    // The 405 answer sets no body, only one Allow header per method.
    res.status = 405;
    for (const std::string& m : allowed) res.headers.Add("Allow", m);
  } else {
    PlainError(res, 404, "404 page not found");
  }
  return answer(std::move(res));
}

std::vector<std::string> Router::Routes() const {
  auto join = [](std::string_view prefix, std::string_view pattern) {
    if (prefix.empty() || prefix == "/") return std::string(pattern);
    if (pattern == "/") return std::string(prefix);
    return std::string(prefix) + std::string(pattern);
  };
  std::vector<std::string> out;
  std::vector<std::string> patterns;  // in first-seen order
  std::map<std::string, std::vector<std::string>, std::less<>> methods;
  for (const Route& route : routes_) {
    std::string pattern;
    // Rebuilt from the segments: "/" gives "/" and "/a/" gives "/a/".
    for (const std::string& s : route.segments) pattern += "/" + s;
    if (!methods.contains(pattern)) patterns.push_back(pattern);
    methods[pattern].push_back(route.method);
  }
  for (const std::string& pattern : patterns) {
    const auto& ms = methods[pattern];
    // Listed as "*" only when all nine standard methods are registered for the pattern.
    bool all = std::all_of(
        kStandardMethods.begin(), kStandardMethods.end(),
        [&](std::string_view m) { return std::find(ms.begin(), ms.end(), m) != ms.end(); });
    if (all) {
      out.push_back("* " + pattern);
      continue;
    }
    for (const std::string& m : ms) out.push_back(m + " " + pattern);
  }
  for (const MountPoint& m : mounts_) {
    if (!m.sub) {
      out.push_back("* " + m.prefix);
      continue;
    }
    for (const std::string& sub : m.sub->Routes()) {
      // Splits "METHOD /pattern" at the first space and joins the prefix to the pattern the same
      // way joinPattern does.
      size_t space = sub.find(' ');
      out.push_back(sub.substr(0, space + 1) +
                    join(m.prefix, std::string_view(sub).substr(space + 1)));
    }
  }
  return out;
}

}  // namespace corvane::httpd
