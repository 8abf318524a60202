/*
 * Turns the simulator's command-line words into an Options value, or into a one-line message about
 * the first bad word. ParseOptions walks the arguments. Three flags are set directly. Every other
 * word must be a name in kValueOptions, and its value comes either after '=' or from the next
 * argument. apply then hands the name and value to a small checker that parses the value into its
 * field. After the loop, rules that tie options together are checked, CA or certificate files turn
 * TLS on, and the password file is read last.
 */
#include "tools/sim/options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string_view>

#include "internal/timefmt/duration.hpp"

namespace corvane::sim {
namespace {

// Upper bound shared by --cameras and --ignore-commands, so no more nodes can ignore commands than
// can exist.
constexpr int kMaxCameras = 10000;

using Parsed = std::expected<void, std::string>;

// Builds the common error text: bad("--cameras", "0", "want ...") gives: invalid value "0" for
// --cameras: want ...
std::unexpected<std::string> bad(std::string_view option, std::string_view value,
                                 std::string_view why) {
  return std::unexpected("invalid value \"" + std::string(value) + "\" for " + std::string(option) +
                         ": " + std::string(why));
}

template <typename Int>
Parsed parseInt(std::string_view option, std::string_view text, Int min, Int max, Int& out) {
  Int v{};
  // from_chars reports text that does not fit in Int as an error, and it accepts neither a leading
  // '+' nor spaces.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end check rejects trailing text such as "12x". The range check turns "--replay 1001" into
  // an error because 1001 > 1000.
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) {
    return bad(option, text,
               "want a whole number from " + std::to_string(min) + " to " + std::to_string(max));
  }
  out = v;
  return {};
}

Parsed parsePositiveDuration(std::string_view option, std::string_view text,
                             std::chrono::nanoseconds& out) {
  auto d = timefmt::ParseDuration(text);
  if (!d) return bad(option, text, "want a duration such as 500ms, 30s or 1m");
  // Zero and negative durations are refused, so every period and delay set from the command line
  // is positive.
  if (*d <= timefmt::Duration::zero()) return bad(option, text, "must be more than zero");
  out = *d;
  return {};
}

Parsed parseBroker(std::string_view text, Options& o) {
  // The last colon splits host from port, so an IPv6 host keeps its own colons: "[::1]:1883" gives
  // host "[::1]" and port "1883". A colon at position 0 means the host is empty.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    return bad("--broker", text, "want host:port");
  }
  std::string_view host = text.substr(0, colon);
  // Strips one pair of brackets, so "[::1]" becomes "::1"; BrokerURI adds them back. front() is
  // reached only with a non-empty host, because colon > 0 here.
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return bad("--broker", text, "want host:port");
  // parseInt writes broker_port only on success. Its message is replaced by one that quotes the
  // whole host:port text.
  if (auto p = parseInt("--broker", text.substr(colon + 1), 1, 65535, o.broker_port); !p) {
    return bad("--broker", text, "want host:port with a port from 1 to 65535");
  }
  o.broker_host = host;
  return {};
}

Parsed parsePrefix(std::string_view text, Options& o) {
  if (text.empty()) return bad("--prefix", text, "must not be empty");
  // These are MQTT's topic level separator and its two wildcards.
  if (text.find_first_of("/+#") != std::string_view::npos) {
    return bad("--prefix", text, "must not contain '/', '+' or '#'");
  }
  o.prefix = text;
  return {};
}

Parsed parsePositiveRate(std::string_view option, std::string_view text, std::string_view unit,
                         double& out) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars also reads "inf" and "nan", so isfinite is what keeps them out; v <= 0 refuses zero
  // and negative rates.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v <= 0) {
    return bad(option, text, "want " + std::string(unit) + " per second, more than zero");
  }
  out = v;
  return {};
}

// The options that take a value. ParseOptions refuses any other "--" word before apply is reached,
// so each name here needs a branch in apply.
constexpr std::string_view kValueOptions[] = {
    "--cameras",         "--broker",        "--prefix",       "--seed",     "--heartbeat",
    "--status",          "--silent-after",  "--replay",       "--rate",     "--duration",
    "--username",        "--password-file", "--tls-ca",       "--tls-cert", "--tls-key",
    "--ignore-commands", "--stop-after",    "--connect-rate",
};

// An empty value, as in "--username=", is refused rather than stored.
Parsed nonEmpty(std::string_view option, std::string_view text, std::string& out) {
  if (text.empty()) return bad(option, text, "must not be empty");
  out = text;
  return {};
}

// The password file's content without one trailing line end.
Parsed readPassword(Options& o) {
  // Binary mode keeps a '\r' in the text so that it can be stripped below.
  std::ifstream in(o.password_file, std::ios::binary);
  if (!in.is_open()) return std::unexpected("cannot read password file " + o.password_file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() is checked after the whole file has been read, so a read that fails partway is reported
  // rather than giving a cut password.
  if (in.bad()) return std::unexpected("cannot read password file " + o.password_file);
  // Only one line end is dropped, checked '\n' then '\r': "pw\r\n" gives "pw", and "pw\n\n" gives
  // "pw\n".
  if (text.ends_with('\n')) text.pop_back();
  if (text.ends_with('\r')) text.pop_back();
  o.password = std::move(text);
  return {};
}

// Applies one option of kValueOptions.
Parsed apply(std::string_view name, std::string_view value, Options& o) {
  if (name == "--cameras") return parseInt(name, value, 1, kMaxCameras, o.cameras);
  if (name == "--broker") return parseBroker(value, o);
  if (name == "--prefix") return parsePrefix(value, o);
  if (name == "--seed") {
    // The explicit type keeps the literal 0 from deducing Int as int, which would conflict with
    // UINT64_MAX and the uint64_t field.
    return parseInt<uint64_t>(name, value, 0, UINT64_MAX, o.seed);
  }
  if (name == "--heartbeat") return parsePositiveDuration(name, value, o.heartbeat);
  if (name == "--status") return parsePositiveDuration(name, value, o.status);
  if (name == "--silent-after") {
    // emplace() engages the optional and hands its value to the parser to fill in.
    return parsePositiveDuration(name, value, o.silent_after.emplace());
  }
  if (name == "--replay") return parseInt(name, value, 0, 1000, o.replay);
  if (name == "--ignore-commands") {
    return parseInt(name, value, 0, kMaxCameras, o.ignore_commands);
  }
  if (name == "--stop-after") return parsePositiveDuration(name, value, o.stop_after.emplace());
  if (name == "--rate") return parsePositiveRate(name, value, "messages", o.rate.emplace());
  if (name == "--connect-rate") {
    return parsePositiveRate(name, value, "connections", o.connect_rate);
  }
  if (name == "--duration") return parsePositiveDuration(name, value, o.duration.emplace());
  if (name == "--username") return nonEmpty(name, value, o.username);
  if (name == "--password-file") return nonEmpty(name, value, o.password_file);
  if (name == "--tls-ca") return nonEmpty(name, value, o.tls_ca);
  if (name == "--tls-cert") return nonEmpty(name, value, o.tls_cert);
  if (name == "--tls-key") return nonEmpty(name, value, o.tls_key);
  return std::unexpected("unknown option " + std::string(name));
}

}  // namespace

std::string Options::BrokerURI() const {
  const bool ipv6 = broker_host.find(':') != std::string::npos;
  return std::string(tls ? "ssl://" : "tcp://") + (ipv6 ? "[" + broker_host + "]" : broker_host) +
         ":" + std::to_string(broker_port);
}

std::expected<Options, std::string> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // These three flags take no value and may appear anywhere, any number of times.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg == "--tls") {
      o.tls = true;
      continue;
    }
    if (arg == "--tls-no-verify-name") {
      o.tls_verify_name = false;
      continue;
    }
    // Any word that does not start with "--", including "-x" or a stray value, ends parsing with
    // an error.
    if (!arg.starts_with("--")) return std::unexpected("unexpected argument " + std::string(arg));
    // The name stops at the first '=': "--prefix=a=b" gives name "--prefix" and value "a=b".
    std::string_view name = arg.substr(0, arg.find('='));
    if (std::ranges::find(kValueOptions, name) == std::end(kValueOptions)) {
      return std::unexpected("unknown option " + std::string(name));
    }
    std::string_view value;
    if (name.size() < arg.size()) {
      value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as it stands, even when it begins with "--": "--prefix --seed"
      // sets the prefix to "--seed".
      value = args[++i];
    } else {
      return std::unexpected("option " + std::string(name) + " needs a value");
    }
    // A repeated option overwrites the earlier value.
    if (auto r = apply(name, value, o); !r) return std::unexpected(r.error());
  }
  // Load mode needs both a rate and a duration; one without the other is an error.
  if (o.rate.has_value() != o.duration.has_value()) {
    return std::unexpected("--rate and --duration go together");
  }
  if (!o.password_file.empty() && o.username.empty()) {
    return std::unexpected("--password-file needs --username");
  }
  if (!o.tls_key.empty() && o.tls_cert.empty())
    return std::unexpected("--tls-key needs --tls-cert");
  // A CA or client certificate implies TLS, so --tls may be left out when either file is given.
  if (!o.tls_ca.empty() || !o.tls_cert.empty()) o.tls = true;
  // The file is read only after every other check has passed, and not with --help, so help works
  // without a readable password file.
  if (!o.help && !o.password_file.empty()) {
    if (auto r = readPassword(o); !r) return std::unexpected(r.error());
  }
  return o;
}

std::string Usage() {
  return R"(Usage: corvane-sim [options]

Plays camera nodes against an MQTT broker: each node announces itself,
sends heartbeats and status reports, and obeys start_recording and
stop_recording commands, reporting its status at once after each.

Options:
  --cameras N           number of nodes, 1 to 10000 (default 3); each is its
                        own MQTT client with its own connection
  --connect-rate N      connections opened per second while the nodes start
                        (default 200)
  --broker HOST:PORT    MQTT broker (default 127.0.0.1:1883)
  --prefix TEXT         camera ids are TEXT-01, TEXT-02, ... (default cam)
  --seed N              seed of the nodes' stories (default 1)
  --heartbeat DURATION  heartbeat period (default 30s)
  --status DURATION     status report period (default 5s)
  --silent-after DURATION
                        the first node stops its heartbeats after this time
                        (its status reports go on)
  --ignore-commands N   the first N nodes ignore start and stop commands, as
                        a busy camera does
  --stop-after DURATION the first node stops recording by itself this long
                        after each start
  --replay N            after its first N status reports, each node sends
                        them again with their original timestamps, as a node
                        flushing its offline buffer
  --rate MSGS_PER_S --duration DURATION
                        load mode: publish status reports at this rate across
                        all nodes for this long, print the achieved rate, exit
  --username NAME       user name for the broker (default: anonymous)
  --password-file PATH  read the broker password from this file (one
                        trailing line end is dropped); needs --username
  --tls                 connect with TLS, trusting the system's CAs
  --tls-ca FILE         connect with TLS, trusting the CAs in FILE (PEM)
  --tls-cert FILE --tls-key FILE
                        present this client certificate and key (PEM)
  --tls-no-verify-name  accept a broker certificate for another host name
  --help                show this text

Durations are written like 500ms, 30s, 1m or 1m30s.
Stop with Ctrl-C (SIGINT) or SIGTERM: every node disconnects cleanly, after
the broker has acknowledged what was sent (10 s at most), and a last line
gives the status reports sent and acknowledged.
)";
}

}  // namespace corvane::sim
