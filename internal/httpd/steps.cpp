/*
 * Hands out request ids, decides whose forwarding headers to believe and splits request targets
 * into paths. RequestIDs draws its prefix once from the machine name and random bytes, then adds a
 * shared atomic counter for each request that brings no id of its own. The four-argument
 * RealClientAddress reads forwarding headers only after TrustedProxies has matched the peer
 * against loopback or the parsed networks. SplitTarget cuts away scheme, host, query and fragment
 * before percent-decoding the rest.
 */
#include "internal/httpd/steps.hpp"

#include "internal/httpd/allowed_hosts.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace corvane::httpd {
namespace {

std::string base64(const unsigned char* data, size_t n) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Only full three-byte groups are encoded, with no '=' padding: the 12 random bytes give exactly
  // 16 characters.
  for (size_t i = 0; i + 2 < n; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  return out;  // callers pass whole groups of three bytes
}

std::string makePrefix() {
  const std::string name = MachineName();

  std::random_device rd;
  std::string random;
  // Dropping '+' and '/' can leave fewer than 10 of the 16 characters; each pass replaces the
  // whole string with a fresh draw until at least 10 remain.
  while (random.size() < 10) {
    unsigned char bytes[12];
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
    random = base64(bytes, sizeof bytes);
    std::erase(random, '+');
    std::erase(random, '/');
  }
  return name + "/" + random.substr(0, 10);
}

bool parsesAsIP(const std::string& text) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

}  // namespace

RequestIDs::RequestIDs() : prefix_(makePrefix()) {}

std::string RequestIDs::Next(const Headers& headers) {
  std::string_view given = headers.Get("X-Request-Id");
  if (!given.empty()) return std::string(given);
  // fetch_add returns the old value, so the first id ends in 1; relaxed ordering still gives each
  // caller a distinct number.
  uint64_t n = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  std::string digits = std::to_string(n);
  std::string id;
  id.reserve(prefix_.size() + 8 + digits.size());
  id += prefix_;
  id += '-';
  // Pads to six digits: counter 42 becomes "000042"; seven or more digits get no padding.
  id.append(digits.size() < 6 ? 6 - digits.size() : 0, '0');
  id += digits;
  return id;
}

std::string RealClientAddress(const Headers& headers, std::string connection_addr) {
  std::string candidate;
  if (auto v = headers.Get("True-Client-IP"); !v.empty()) {
    candidate = v;
  } else if (auto v = headers.Get("X-Real-IP"); !v.empty()) {
    candidate = v;
  } else if (auto v = headers.Get("X-Forwarded-For"); !v.empty()) {
    candidate = v.substr(0, v.find(','));
  }
  // The first non-empty header is the only one tried; if it does not parse, the connection address
  // wins even when a later header holds a valid address.
  if (!candidate.empty() && parsesAsIP(candidate)) return candidate;
  return connection_addr;
}

std::string RealClientAddress(const Headers& headers, std::string connection_addr,
                              std::string_view peer_ip, const TrustedProxies& trusted) {
  if (!trusted.Trusts(peer_ip)) return connection_addr;
  return RealClientAddress(headers, std::move(connection_addr));
}

Result<TrustedProxies> TrustedProxies::Parse(const std::vector<std::string>& entries) {
  TrustedProxies out;
  // A parsed set trusts only what is listed, unlike the default-constructed loopback trust.
  out.loopback_ = false;
  for (const std::string& entry : entries) {
    auto bad = [&] { return Fail(fmt::format("invalid address or network \"{}\"", entry)); };
    std::string address = entry;
    int prefix = -1;
    if (size_t slash = entry.find('/'); slash != std::string::npos) {
      address = entry.substr(0, slash);
      std::string bits = entry.substr(slash + 1);
      // At most three digits keeps stoi from overflowing; the upper bound is checked per family
      // below.
      if (bits.empty() || bits.size() > 3 ||
          !std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return bad();
      }
      prefix = std::stoi(bits);
    }
    Network net{};
    if (inet_pton(AF_INET, address.c_str(), net.bytes) == 1) {
      net.family = AF_INET;
      if (prefix > 32) return bad();
      // No prefix means a single host: 32 bits for IPv4, 128 for IPv6.
      net.prefix_bits = prefix < 0 ? 32 : prefix;
    } else if (inet_pton(AF_INET6, address.c_str(), net.bytes) == 1) {
      net.family = AF_INET6;
      if (prefix > 128) return bad();
      net.prefix_bits = prefix < 0 ? 128 : prefix;
    } else {
      return bad();
    }
    out.networks_.push_back(net);
  }
  return out;
}

bool TrustedProxies::Trusts(std::string_view ip) const {
  const std::string text(ip);
  unsigned char bytes[16] = {};
  int family = 0;
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
    if (loopback_ && bytes[0] == 127) return true;
    family = AF_INET;
  } else if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
    static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (loopback_ && std::memcmp(bytes, kLoopback, 16) == 0) return true;
    family = AF_INET6;
  } else {
    return false;
  }
  for (const Network& net : networks_) {
    if (net.family != family) continue;
    // Whole bytes are compared first, then the high bits of the next byte: /20 compares two bytes
    // and then the third under mask 0xF0; /0 matches every address of the family.
    const size_t whole = static_cast<size_t>(net.prefix_bits / 8);
    const int rest = net.prefix_bits % 8;
    if (std::memcmp(bytes, net.bytes, whole) != 0) continue;
    if (rest == 0) return true;
    const unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
    if ((bytes[whole] & mask) == (net.bytes[whole] & mask)) return true;
  }
  return false;
}

bool IsAbsoluteForm(std::string_view target) {
  return target.starts_with("http://") || target.starts_with("https://");
}

std::optional<TargetPaths> SplitTarget(std::string_view target) {
  std::string_view path = target;
  if (IsAbsoluteForm(path)) {
    path.remove_prefix(path.find("://") + 3);
    size_t slash = path.find_first_of("/?");
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
  }
  // Query and fragment are cut before decoding, so an escaped "%3F" stays part of the path.
  if (size_t q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
  if (size_t h = path.find('#'); h != std::string_view::npos) path = path.substr(0, h);
  if (path.empty()) path = "/";

  auto decoded = PercentDecode(path, Plus::kKept);
  if (!decoded) return std::nullopt;
  return TargetPaths{std::string(path), *std::move(decoded)};
}

}  // namespace corvane::httpd
