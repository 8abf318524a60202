#include "cmd/server/config.hpp"

#include <yaml.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <map>
#include <optional>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace corvane::server {
namespace {

// A YAML document as a small tree. libyaml's event API reports every key in
// order, the style of each scalar (plain or quoted) and positions, which the
// decoding rules need.
struct Node {
  enum Kind { kScalar, kMapping, kSequence } kind = kScalar;
  std::string value;  // scalars
  bool plain = true;  // written without quotes or block style
  std::string tag;    // explicit tag, if any
  int line = 0;       // 1-based
  std::vector<std::pair<std::shared_ptr<Node>, std::shared_ptr<Node>>> pairs;  // mappings
  std::vector<std::shared_ptr<Node>> items;                                    // sequences
};
using NodePtr = std::shared_ptr<Node>;

class TreeBuilder {
 public:
  explicit TreeBuilder(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~TreeBuilder() { yaml_parser_delete(&parser_); }
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  // The first document's root, nullptr for a stream without documents (an
  // empty file or one holding only comments).
  Result<NodePtr> Build() {
    NodePtr root;
    bool in_document = false;
    std::vector<NodePtr> stack;
    std::vector<NodePtr> pending_key;  // per open mapping: key waiting for its value
    for (;;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) return SyntaxError();
      std::unique_ptr<yaml_event_t, decltype(&yaml_event_delete)> guard(&event, yaml_event_delete);
      switch (event.type) {
        case YAML_STREAM_END_EVENT:
          return root;
        case YAML_DOCUMENT_START_EVENT:
          in_document = true;
          break;
        case YAML_DOCUMENT_END_EVENT:
          // Only the first document counts.
          return root;
        case YAML_SCALAR_EVENT:
        case YAML_MAPPING_START_EVENT:
        case YAML_SEQUENCE_START_EVENT:
        case YAML_ALIAS_EVENT: {
          if (!in_document) break;
          NodePtr node = MakeNode(event);
          if (!node) return Fail(fmt::format("yaml: line {}: unknown anchor", event.start_mark.line + 1));
          if (!Attach(node, root, stack, pending_key)) break;
          if (event.type == YAML_MAPPING_START_EVENT || event.type == YAML_SEQUENCE_START_EVENT) {
            stack.push_back(node);
            pending_key.push_back(nullptr);
          }
          break;
        }
        case YAML_MAPPING_END_EVENT:
        case YAML_SEQUENCE_END_EVENT:
          stack.pop_back();
          pending_key.pop_back();
          break;
        default:
          break;
      }
    }
  }

 private:
  std::unexpected<Error> SyntaxError() {
    std::string problem = parser_.problem ? parser_.problem : "unknown error";
    size_t line = parser_.problem_mark.line + 1;
    if (parser_.context) {
      return Fail(fmt::format("yaml: line {}: {} {}", parser_.context_mark.line + 1,
                              parser_.context, problem));
    }
    return Fail(fmt::format("yaml: line {}: {}", line, problem));
  }

  NodePtr MakeNode(const yaml_event_t& event) {
    const char* anchor = nullptr;
    const char* tag = nullptr;
    auto node = std::make_shared<Node>();
    node->line = static_cast<int>(event.start_mark.line) + 1;
    switch (event.type) {
      case YAML_ALIAS_EVENT: {
        auto it = anchors_.find(reinterpret_cast<const char*>(event.data.alias.anchor));
        return it == anchors_.end() ? nullptr : it->second;
      }
      case YAML_SCALAR_EVENT:
        node->kind = Node::kScalar;
        node->value.assign(reinterpret_cast<const char*>(event.data.scalar.value),
                           event.data.scalar.length);
        node->plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        anchor = reinterpret_cast<const char*>(event.data.scalar.anchor);
        tag = reinterpret_cast<const char*>(event.data.scalar.tag);
        break;
      case YAML_MAPPING_START_EVENT:
        node->kind = Node::kMapping;
        anchor = reinterpret_cast<const char*>(event.data.mapping_start.anchor);
        tag = reinterpret_cast<const char*>(event.data.mapping_start.tag);
        break;
      default:
        node->kind = Node::kSequence;
        anchor = reinterpret_cast<const char*>(event.data.sequence_start.anchor);
        tag = reinterpret_cast<const char*>(event.data.sequence_start.tag);
        break;
    }
    if (tag) node->tag = tag;
    if (anchor) anchors_[anchor] = node;
    return node;
  }

  // Places a node under its parent; false once the first document's root is
  // complete.
  static bool Attach(const NodePtr& node, NodePtr& root, std::vector<NodePtr>& stack,
                     std::vector<NodePtr>& pending_key) {
    if (stack.empty()) {
      if (root) return false;
      root = node;
      return true;
    }
    Node& parent = *stack.back();
    if (parent.kind == Node::kSequence) {
      parent.items.push_back(node);
    } else if (!pending_key.back()) {
      pending_key.back() = node;
    } else {
      parent.pairs.emplace_back(pending_key.back(), node);
      pending_key.back() = nullptr;
    }
    return true;
  }

  yaml_parser_t parser_{};
  std::map<std::string, NodePtr> anchors_;
};

// How a plain scalar resolves, as far as the decoding rules care.
enum class Resolved { kNull, kBool, kInt, kFloat, kString };

bool IsDecimalInt(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsPrefixedInt(std::string_view s, std::string_view prefix, std::string_view digits) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (!s.starts_with(prefix) || s.size() == prefix.size()) return false;
  for (char c : s.substr(prefix.size())) {
    if (digits.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool IsFloat(std::string_view s) {
  static const char* kSpecial[] = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf",
                                   "-.Inf", "-.INF", ".nan", ".NaN", ".NAN"};
  for (const char* k : kSpecial) {
    if (s == k) return true;
  }
  // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

Resolved Resolve(const Node& n) {
  if (n.tag == "tag:yaml.org,2002:str" || !n.plain) return Resolved::kString;
  const std::string& v = n.value;
  if (v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL") return Resolved::kNull;
  if (v == "true" || v == "True" || v == "TRUE" || v == "false" || v == "False" || v == "FALSE") {
    return Resolved::kBool;
  }
  if (IsDecimalInt(v) || IsPrefixedInt(v, "0x", "0123456789abcdefABCDEF") ||
      IsPrefixedInt(v, "0o", "01234567") || IsPrefixedInt(v, "0b", "01")) {
    return Resolved::kInt;
  }
  if (IsFloat(v)) return Resolved::kFloat;
  return Resolved::kString;
}

const char* TagName(const Node& n) {
  if (n.kind == Node::kMapping) return "!!map";
  if (n.kind == Node::kSequence) return "!!seq";
  switch (Resolve(n)) {
    case Resolved::kNull: return "!!null";
    case Resolved::kBool: return "!!bool";
    case Resolved::kInt: return "!!int";
    case Resolved::kFloat: return "!!float";
    case Resolved::kString: return "!!str";
  }
  return "!!str";
}

bool IsNull(const Node& n) { return n.kind == Node::kScalar && Resolve(n) == Resolved::kNull; }

// Decodes one mapping into a record, collecting value errors.
class Decoder {
 public:
  std::vector<std::string> errors;

  void TypeError(const Node& n, std::string_view into) {
    std::string shown = n.kind == Node::kScalar ? fmt::format(" `{}`", n.value) : "";
    errors.push_back(fmt::format("line {}: cannot unmarshal {}{} into {}", n.line, TagName(n), shown, into));
  }

  void Text(const Node& n, std::string& out) {
    if (n.kind != Node::kScalar) return TypeError(n, "string");
    out = IsNull(n) ? "" : n.value;
  }

  void Duration(const Node& n, timefmt::Duration& out) {
    if (n.kind != Node::kScalar) return TypeError(n, "time.Duration");
    switch (Resolve(n)) {
      case Resolved::kNull:
        out = 0;
        return;
      case Resolved::kBool:
      case Resolved::kInt:
      case Resolved::kFloat:
        // A number without a unit, even 0 when unquoted, is refused.
        return TypeError(n, "time.Duration");
      case Resolved::kString:
        break;
    }
    auto d = timefmt::ParseDuration(n.value);
    if (!d) return TypeError(n, "time.Duration");
    out = *d;
  }

  void Integer(const Node& n, int64_t& out) {
    if (n.kind != Node::kScalar) return TypeError(n, "int64");
    switch (Resolve(n)) {
      case Resolved::kNull:
        out = 0;
        return;
      case Resolved::kInt: {
        if (auto v = ParseInt(n.value)) {
          out = *v;
          return;
        }
        return TypeError(n, "int64");
      }
      case Resolved::kFloat: {
        // A fraction is cut off; what does not fit is refused.
        errno = 0;
        double d = std::strtod(n.value.c_str(), nullptr);
        if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
          out = static_cast<int64_t>(d);
          return;
        }
        return TypeError(n, "int64");
      }
      default:
        return TypeError(n, "int64");
    }
  }

 private:
  static std::optional<int64_t> ParseInt(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
      neg = s[0] == '-';
      s.remove_prefix(1);
    }
    int base = 10;
    if (s.starts_with("0x")) base = 16, s.remove_prefix(2);
    else if (s.starts_with("0o")) base = 8, s.remove_prefix(2);
    else if (s.starts_with("0b")) base = 2, s.remove_prefix(2);
    constexpr uint64_t kMagnitudeLimit = uint64_t{1} << 63;  // |INT64_MIN|
    uint64_t v = 0;
    for (char c : s) {
      unsigned digit = std::isdigit(static_cast<unsigned char>(c))
                           ? static_cast<unsigned>(c - '0')
                           : static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
      if (v > (kMagnitudeLimit - digit) / static_cast<unsigned>(base)) return std::nullopt;
      v = v * static_cast<unsigned>(base) + digit;
    }
    if (!neg && v == kMagnitudeLimit) return std::nullopt;
    return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  }
};

// Visits each pair whose key is a known field name; a repeated known key is
// an error and its second value is not taken.
template <typename Visit>
void ForEachField(const Node& mapping, Decoder& dec, std::initializer_list<std::string_view> known,
                  Visit visit) {
  std::map<std::string, int, std::less<>> seen;
  for (const auto& [key, value] : mapping.pairs) {
    if (key->kind != Node::kScalar) continue;
    bool is_known = false;
    for (std::string_view k : known) is_known = is_known || key->value == k;
    if (!is_known) continue;
    if (auto it = seen.find(key->value); it != seen.end()) {
      dec.errors.push_back(fmt::format("line {}: mapping key \"{}\" already defined at line {}",
                                       key->line, key->value, it->second));
      continue;
    }
    seen.emplace(key->value, key->line);
    visit(key->value, *value);
  }
}

void DecodeMQTT(const Node& n, Decoder& dec, MQTTConfig& out) {
  if (IsNull(n)) return;
  if (n.kind != Node::kMapping) return dec.TypeError(n, "main.MQTTConfig");
  ForEachField(n, dec, {"broker", "client_id"}, [&](std::string_view key, const Node& v) {
    if (key == "broker") dec.Text(v, out.Broker);
    else dec.Text(v, out.ClientID);
  });
}

void DecodePlatform(const Node& n, Decoder& dec, PlatformConfig& out) {
  if (IsNull(n)) return;
  if (n.kind != Node::kMapping) return dec.TypeError(n, "main.PlatformConfig");
  ForEachField(n, dec, {"type", "max_cameras"}, [&](std::string_view key, const Node& v) {
    if (key == "type") dec.Text(v, out.Type);
    else dec.Integer(v, out.MaxCameras);
  });
}

}  // namespace

Result<Config> decodeConfig(std::string_view yaml) {
  TreeBuilder builder(yaml);
  auto root = builder.Build();
  if (!root) return std::unexpected(root.error());

  Config cfg;
  if (!*root || IsNull(**root)) return cfg;
  const Node& top = **root;
  Decoder dec;
  if (top.kind != Node::kMapping) {
    dec.TypeError(top, "main.Config");
  } else {
    ForEachField(top, dec,
                 {"db_path", "api_key", "port", "read_timeout", "write_timeout", "idle_timeout",
                  "mqtt", "platform"},
                 [&](std::string_view key, const Node& v) {
                   if (key == "db_path") dec.Text(v, cfg.DBPath);
                   else if (key == "api_key") dec.Text(v, cfg.APIKey);
                   else if (key == "port") dec.Text(v, cfg.Port);
                   else if (key == "read_timeout") dec.Duration(v, cfg.ReadTimeout);
                   else if (key == "write_timeout") dec.Duration(v, cfg.WriteTimeout);
                   else if (key == "idle_timeout") dec.Duration(v, cfg.IdleTimeout);
                   else if (key == "mqtt") DecodeMQTT(v, dec, cfg.MQTT);
                   else DecodePlatform(v, dec, cfg.Platform);
                 });
  }
  if (!dec.errors.empty()) {
    std::string text = "yaml: unmarshal errors:";
    for (const auto& e : dec.errors) text += "\n  " + e;
    return Fail(text);
  }
  return cfg;
}

namespace {

// The system's message in lower case, as in "no such file or directory".
std::string SysMessage(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, SysMessage(errno)));
  std::string data;
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Fail(fmt::format("read {}: {}", path, SysMessage(err)));
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

Result<Config> loadConfig(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return std::unexpected(text.error().Wrap("read config file"));
  auto cfg = decodeConfig(*text);
  if (!cfg) return std::unexpected(cfg.error().Wrap("parse config"));

  if (cfg->Port.empty()) cfg->Port = "8080";
  if (cfg->DBPath.empty()) cfg->DBPath = "corvane.db";
  if (cfg->MQTT.Broker.empty()) cfg->MQTT.Broker = "localhost:1883";
  if (cfg->MQTT.ClientID.empty()) cfg->MQTT.ClientID = "corvane-hub";
  return cfg;
}

}  // namespace corvane::server
