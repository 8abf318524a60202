#pragma once
// The service-wide request handling steps, as plain functions: request id,
// real client address and routing path. The request-log line is
// request_log.hpp's.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errors/error.hpp"
#include "internal/httpd/http.hpp"

namespace corvane::httpd {

// Hands out request ids: the request's own non-empty X-Request-Id, else
// "<host>/<10 random characters>-<counter, six digits or more>".
class RequestIDs {
 public:
  RequestIDs();  // draws the process-wide prefix
  explicit RequestIDs(std::string prefix) : prefix_(std::move(prefix)) {}

  std::string Next(const Headers& headers);
  const std::string& Prefix() const { return prefix_; }

 private:
  std::string prefix_;
  std::atomic<uint64_t> counter_{0};
};

// The client address the request log shows: the first present, non-empty
// True-Client-IP, X-Real-IP or X-Forwarded-For (up to its first comma) when
// it parses as an IP address, else `connection_addr` ("ip:port"). Only for
// a peer whose forwarding headers are believed (see TrustedProxies).
std::string RealClientAddress(const Headers& headers, std::string connection_addr);

// The peers whose forwarding headers (X-Forwarded-For and the like) are
// believed: by default the loopback addresses (127.0.0.0/8, ::1), else the
// configured addresses and networks. Any other peer is shown by its own
// address.
class TrustedProxies {
 public:
  TrustedProxies() = default;  // loopback

  // Exactly these: IPv4 or IPv6 addresses ("192.168.1.5") or networks in
  // CIDR form ("10.0.0.0/8", "fd00::/8"); loopback only when listed. Fails
  // with `invalid address or network "x"` for the first entry that is
  // neither.
  static Result<TrustedProxies> Parse(const std::vector<std::string>& entries);

  // `ip` without port, IPv4 in dotted form (not IPv4-mapped IPv6).
  bool Trusts(std::string_view ip) const;

 private:
  struct Network {
    int family;  // AF_INET or AF_INET6
    unsigned char bytes[16];
    int prefix_bits;
  };
  bool loopback_ = true;
  std::vector<Network> networks_;
};

// RealClientAddress for a peer at `peer_ip` ("ip:port" is `connection_addr`),
// believing the headers only when `trusted` trusts the peer.
std::string RealClientAddress(const Headers& headers, std::string connection_addr,
                              std::string_view peer_ip, const TrustedProxies& trusted);

// Splits a request target into the routing path and the decoded path.
// The routing path is the received path, escapes and all (the router decodes
// each of its segments once); the decoded path is all of it decoded. An
// absolute-form target ("http://host/x") is reduced to its path; an empty
// path is "/". nullopt for a malformed escape anywhere in the path.
struct TargetPaths {
  std::string routing;
  std::string decoded;
};
std::optional<TargetPaths> SplitTarget(std::string_view target);

// Whether a request target is in absolute form ("http://host/x").
bool IsAbsoluteForm(std::string_view target);

}  // namespace corvane::httpd
