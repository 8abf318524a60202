#pragma once
// How the hub identifies itself to the broker: credentials, TLS and the
// session kind. Default: anonymous, plain TCP, clean session.

#include <chrono>
#include <string>

namespace corvane::mqtt {

// TLS to the broker. Paths are read by the client at each connection attempt.
struct TlsOptions {
  bool enabled = false;
  std::string ca_file;    // PEM; the CAs trusted for the broker's certificate
  std::string cert_file;  // PEM client certificate; empty: none is presented
  std::string key_file;   // PEM private key of cert_file
  // Whether the broker's certificate must name the host of the broker
  // address. The certificate chain is checked against ca_file either way.
  bool verify_server_name = true;
};

struct BrokerOptions {
  std::string username;  // empty: none sent
  std::string password;  // sent only with a user name; never logged
  TlsOptions tls;
  // Connect without a clean session: the broker keeps the subscriptions and
  // the QoS 1 and 2 messages for this client id while the hub is away, and
  // sends them when it is back. The client id must then be this hub's own.
  bool persistent_session = false;
  // How long one connection attempt may take: TCP, TLS and the broker's
  // answer together. Whole seconds (rounded up). Default: 30s.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
};

}  // namespace corvane::mqtt
