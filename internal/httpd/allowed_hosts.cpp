/*
 * Checks which host names a request may address. Parse builds two lower-case lists once: the fixed
 * names (localhost and the machine's names) and the configured names. parseAuthority turns a Host
 * field, Origin or target authority into either an IP literal or a normalised name. Allows, Lists
 * and Admits then compare that result against the lists, which never change after Parse.
 */
#include "internal/httpd/allowed_hosts.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "internal/httpd/steps.hpp"

namespace corvane::httpd {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isHostName(std::string_view name) {
  // 253 is the longest name DNS allows; each label is then checked in turn, so "a..b" fails on its
  // empty middle label.
  if (name.empty() || name.size() > 253) return false;
  for (;;) {
    const size_t dot = name.find('.');
    const std::string_view label = name.substr(0, dot);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
        })) {
      return false;
    }
    // No dot left means the label just checked was the last one.
    if (dot == std::string_view::npos) return true;
    name.remove_prefix(dot + 1);
  }
}

// What an authority names: an IP literal, or a name (lower case, without
// its trailing dot); nullopt when it is neither or its port is malformed.
struct Named {
  bool ip_literal = false;
  std::string name;
};

std::optional<Named> parseAuthority(std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 literal: "[::1]:8080" gives "::1" inside and port "8080". Anything after ']'
  // other than a ':' port is refused.
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string inside(host.substr(1, close - 1));
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    port = after.empty() ? after : after.substr(1);
    unsigned char buf[16];
    if (inet_pton(AF_INET6, inside.c_str(), buf) != 1) return std::nullopt;
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    return Named{true, {}};
  }
  // Everything after the first colon is the port, so a bare IPv6 address like "::1" leaves an
  // empty host and fails as a name. An empty port ("hub:") passes the digit check.
  if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::string text(host);
  unsigned char buf[4];
  // IPv4 is tried before the trailing dot is removed. "Hub.Local.:80" is not an address, loses its
  // dot and becomes "hub.local".
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) return Named{true, {}};
  if (host.ends_with('.')) host.remove_suffix(1);
  if (!isHostName(host)) return std::nullopt;
  return Named{false, lower(host)};
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::string MachineName() {
  char host[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated; a failing call
  // falls back to "localhost".
  std::string name = gethostname(host, sizeof host - 1) == 0 ? host : "";
  return name.empty() ? "localhost" : name;
}

// An invalid machine name is skipped without failing, while the first invalid configured entry
// fails the whole parse.
Result<AllowedHosts> AllowedHosts::Parse(const std::vector<std::string>& names,
                                         std::string machine_name) {
  AllowedHosts out;
  out.always_ = {"localhost"};
  std::string_view machine = machine_name;
  if (machine.ends_with('.')) machine.remove_suffix(1);
  if (isHostName(machine)) {
    out.always_.push_back(lower(machine));
    out.always_.push_back(lower(machine) + ".local");
  }
  for (const std::string& entry : names) {
    std::string_view name = entry;
    if (name.ends_with('.')) name.remove_suffix(1);
    if (!isHostName(name)) return Fail(fmt::format("invalid host name \"{}\"", entry));
    out.names_.push_back(lower(name));
  }
  return out;
}

bool AllowedHosts::Allows(std::string_view authority) const {
  const auto named = parseAuthority(authority);
  if (!named) return false;
  // IP literals pass whatever the lists hold.
  return named->ip_literal || contains(always_, named->name) || contains(names_, named->name);
}

bool AllowedHosts::Lists(std::string_view authority) const {
  const auto named = parseAuthority(authority);
  // Only configured names count here; IP literals and the fixed names do not.
  return named && !named->ip_literal && contains(names_, named->name);
}

bool AllowedHosts::Admits(const Request& req) const {
  if (IsAbsoluteForm(req.target)) {
    std::string_view authority = std::string_view(req.target).substr(req.target.find("://") + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Credentials before an "@" name no host.
    if (authority.find('@') != std::string_view::npos || !Allows(authority)) return false;
  }
  // The absolute-form check above still applies when the Host field is absent.
  if (!req.headers.Has("Host")) return true;
  return Allows(req.host);
}

}  // namespace corvane::httpd
