#pragma once
// The host names a request may address. A page of another site can make a
// browser send requests to the hub under a name of the attacker's (DNS
// rebinding: the name first resolves to the attacker's server, then to the
// hub's address); the browser then treats the hub as that site, so the
// cross-site check cannot tell. Such a request carries the attacker's name
// in its Host field, and only that field shows it.

#include <string>
#include <string_view>
#include <vector>

#include "internal/errors/error.hpp"
#include "internal/httpd/http.hpp"

namespace corvane::httpd {

// The machine's host name, as gethostname gives it; "localhost" when it
// has none.
std::string MachineName();

// Hosts are compared without regard to case, a port and one trailing dot
// aside. Always allowed: IP literals (IPv4, and IPv6 in brackets, which no
// rebinding can produce), "localhost", the machine's name and
// "<machine's name>.local". Beyond those, the names given.
class AllowedHosts {
 public:
  // `names` are host names without scheme or port ("hub.rig.example").
  // Fails with `invalid host name "x"` for the first entry that is not one
  // (letters, digits, "-" and "." only, labels of 1 to 63 characters that
  // neither begin nor end with "-").
  static Result<AllowedHosts> Parse(const std::vector<std::string>& names,
                                    std::string machine_name = MachineName());

  // Whether `authority` ("host" or "host:port", as a Host field or an
  // Origin carries it) names an allowed host.
  bool Allows(std::string_view authority) const;
  // Whether `authority` names one of the configured names.
  bool Lists(std::string_view authority) const;
  // Whether the request addresses an allowed host: its Host field and, for
  // an absolute-form target ("http://host/x"), the target's authority. A
  // request without a Host field (HTTP/1.0) names no host and passes.
  bool Admits(const Request& req) const;

 private:
  AllowedHosts() = default;

  std::vector<std::string> always_;  // localhost and the machine's names, lower case
  std::vector<std::string> names_;   // configured, lower case
};

}  // namespace corvane::httpd
