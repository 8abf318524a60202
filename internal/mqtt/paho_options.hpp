#pragma once
// What the hub asks of the Paho MQTT client and how it reads its answers:
// the client's and each connection's options (TLS included), and the texts
// of its failures.

#include <mqtt/connect_options.h>
#include <mqtt/create_options.h>
#include <mqtt/exception.h>

#include <string>

#include "internal/mqtt/broker_options.hpp"
#include "internal/mqtt/tls_errors.hpp"

namespace corvane::mqtt {

using namespace std::chrono_literals;

inline constexpr std::chrono::seconds kKeepAlive = 30s;
// TCP connection and MQTT handshake together.
inline constexpr std::chrono::seconds kConnectTimeout = 30s;

// Whether the server URI is a URL with an authority: "a b:1883",
// "[::1:1883" and "host:port" are not. A doubled scheme ("tcp://tcp://...")
// is, and simply never connects.
bool UsableServerURI(const std::string& uri);

// The client's options: nothing is sent while disconnected.
::mqtt::create_options CreateOptions();

// One connection's options: MQTT 3.1.1 (the client tries 3.1 once when
// the broker refuses that level), a clean session unless persistent, the
// keep-alive and connect timeout above, the credentials and TLS of
// `broker`, no automatic reconnection (the hub keeps its own schedule).
// With TLS, the TLS layer's error lines go to `tls_errors` from the
// client's threads until the client is destroyed: it must outlive the
// client.
::mqtt::connect_options ConnectOptions(const BrokerOptions& broker, TlsErrors& tls_errors);

// The broker's answer to a refused connection (MQTT 3.1.1 CONNACK codes),
// or the client's text for its own failure. The client reports a broker
// that is not there, one that does not speak TLS and a certificate for
// another host all alike, as a plain failure.
std::string AttemptFailureText(int rc, bool tls);

// The client's error text: Paho's own message, or its code's description
// when it gives none ("MQTT error [-3]: Disconnected").
std::string ClientErrorText(const ::mqtt::exception& e);

}  // namespace corvane::mqtt
