#pragma once
// What the hub asks of the Paho MQTT client and how it reads its answers:
// the client's and each connection's options (TLS included), and the texts
// of its failures.

#include <mqtt/connect_options.h>
#include <mqtt/create_options.h>
#include <mqtt/exception.h>

#include <string>
#include <string_view>

#include "internal/mqtt/broker_options.hpp"
#include "internal/mqtt/tls_errors.hpp"

namespace corvane::mqtt {

using namespace std::chrono_literals;

inline constexpr std::chrono::seconds kKeepAlive = 30s;

// Whether the server URI is a URL with an authority: "a b:1883",
// "[::1:1883" and "host:port" are not. A doubled scheme ("tcp://tcp://...")
// is, and simply never connects.
bool UsableServerURI(const std::string& uri);

// The client's options: nothing is sent while disconnected.
::mqtt::create_options CreateOptions();

// One connection's options: MQTT 3.1.1 (the client tries 3.1 once when
// the broker refuses that level), a clean session unless persistent, the
// keep-alive above, the connect timeout, credentials and TLS of `broker`,
// no automatic reconnection (the hub keeps its own schedule).
// With TLS, the TLS layer's error lines go to `tls_errors` from the
// client's threads until the client is destroyed: it must outlive the
// client.
::mqtt::connect_options ConnectOptions(const BrokerOptions& broker, TlsErrors& tls_errors);

// Why a connection attempt failed, for the log: the broker's answer to a
// refused connection (MQTT 3.1.1 CONNACK codes), or what the client's code
// and `message` (its text for the failure, maybe empty) tell. The client
// reports a port where nothing listens, a broker that never answers and,
// with TLS, one that does not speak TLS or a certificate for another host
// alike, as a plain failure: `timed_out` (the attempt took about the whole
// connect timeout) tells silence apart.
std::string AttemptFailureText(int rc, bool tls, std::string_view message, bool timed_out);

// The client's error text: Paho's own message, or its code's description
// when it gives none ("MQTT error [-3]: Disconnected").
std::string ClientErrorText(const ::mqtt::exception& e);

}  // namespace corvane::mqtt
