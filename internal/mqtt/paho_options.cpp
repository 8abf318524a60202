// Paho shows its own unit tests the C settings behind its option classes
// (c_struct()); ConnectOptions needs those of the TLS settings. Defined
// before any Paho header is read, this file's own header included.
#define UNIT_TESTS
#include <mqtt/async_client.h>
#undef UNIT_TESTS

#include <boost/url/parse.hpp>

#include "internal/mqtt/paho_options.hpp"

namespace corvane::mqtt {

bool UsableServerURI(const std::string& uri) {
  auto parsed = boost::urls::parse_uri(uri);
  if (!parsed || !parsed->has_authority()) return false;
  // Boost reads "tcp://host:port" as an empty port followed by the path
  // "port"; a path must begin with a slash.
  return parsed->path().empty() || parsed->path().starts_with('/');
}

::mqtt::create_options CreateOptions() {
  ::mqtt::create_options opts;
  // A command is delivered now or never: nothing is held while the
  // connection is down to be sent once it is back (PublishAsync refuses
  // first; this closes the gap of a connection lost in between).
  opts.set_send_while_disconnected(false);
  return opts;
}

::mqtt::connect_options ConnectOptions(const BrokerOptions& broker, TlsErrors& tls_errors) {
  ::mqtt::connect_options opts;
  if (!broker.username.empty()) {
    opts.set_user_name(broker.username);
    opts.set_password(broker.password);
  }
  if (broker.tls.enabled) {
    ::mqtt::ssl_options ssl;
    ssl.set_trust_store(broker.tls.ca_file);
    if (!broker.tls.cert_file.empty()) ssl.set_key_store(broker.tls.cert_file);
    if (!broker.tls.key_file.empty()) ssl.set_private_key(broker.tls.key_file);
    ssl.set_enable_server_cert_auth(true);
    ssl.set_verify(broker.tls.verify_server_name);
    opts.set_ssl(std::move(ssl));
  }
  // 3.1.1 first; Paho repeats a refused attempt once at 3.1.
  opts.set_mqtt_version(MQTTVERSION_DEFAULT);
  opts.set_clean_session(!broker.persistent_session);
  opts.set_keep_alive_interval(kKeepAlive);
  opts.set_connect_timeout(std::chrono::ceil<std::chrono::seconds>(broker.connect_timeout));
  // Paho would retry a failed first connection on its reconnect back-off;
  // the broker link keeps both schedules instead.
  opts.set_automatic_reconnect(false);
  if (broker.tls.enabled) {
    // Not ssl_options::set_error_handler: Paho C++ 1.2 gives the C library
    // the copy of the options that connect takes by value as that
    // handler's context, and the library calls it during the handshake,
    // after connect has returned and the copy is gone. The callback and a
    // context that outlives the client are set on the C settings instead,
    // last, on the object that becomes connect's argument (returned without
    // a copy; a copy would only drop them).
    MQTTAsync_SSLOptions* c_ssl = opts.c_struct().ssl;
    c_ssl->ssl_error_cb = &TlsErrors::OnError;
    c_ssl->ssl_error_context = &tls_errors;
  }
  return opts;
}

std::string AttemptFailureText(int rc, bool tls, std::string_view message, bool timed_out) {
  if (timed_out) return "no answer from the broker in time (timeout)";
  switch (rc) {
    case 1:
      return "broker refused: unacceptable protocol version";
    case 2:
      return "broker refused: client id rejected";
    case 3:
      return "broker refused: server unavailable";
    case 4:
      return "broker refused: bad user name or password";
    case 5:
      return "broker refused: not authorized";
    case MQTTASYNC_FAILURE:
      if (tls) {
        return "connection failed: no TLS broker there, or its certificate does not name that "
               "host";
      }
      // The client's words for a TCP connection the host refused.
      if (message == "TCP/TLS connect failure") return "connection refused";
      return message.empty() ? "cannot reach the broker's host (unknown name or no route)"
                             : "cannot reach the broker's host (" + std::string(message) + ")";
    default:
      break;
  }
  std::string desc = ::mqtt::exception::error_str(rc);
  return desc.empty() ? ::mqtt::exception::printable_error(rc)
                      : desc + " [" + std::to_string(rc) + "]";
}

std::string ClientErrorText(const ::mqtt::exception& e) {
  std::string text = e.what();
  if (text.find("]:") == std::string::npos) {
    std::string desc = e.get_error_str();
    if (!desc.empty()) text += ": " + desc;
  }
  return text;
}

}  // namespace corvane::mqtt
