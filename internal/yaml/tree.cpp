#include "internal/yaml/tree.hpp"

#include <yaml.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

namespace corvane::yaml {
namespace {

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
      if (!yaml_parser_parse(&parser_, &event)) return syntaxError();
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
          NodePtr node = makeNode(event, stack);
          if (!node)
            return Fail(fmt::format("yaml: line {}: unknown anchor", event.start_mark.line + 1));
          if (!attach(node, root, stack, pending_key)) break;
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
  std::unexpected<Error> syntaxError() {
    std::string problem = parser_.problem ? parser_.problem : "unknown error";
    size_t line = parser_.problem_mark.line + 1;
    if (parser_.context) {
      return Fail(fmt::format("yaml: line {}: {} {}", parser_.context_mark.line + 1,
                              parser_.context, problem));
    }
    return Fail(fmt::format("yaml: line {}: {}", line, problem));
  }

  // The node an event opens, or the anchored node an alias names (nullptr for
  // an unknown anchor). `open` holds the collections not yet closed.
  NodePtr makeNode(const yaml_event_t& event, const std::vector<NodePtr>& open) {
    const char* anchor = nullptr;
    const char* tag = nullptr;
    auto node = std::make_shared<Node>();
    node->line = static_cast<int>(event.start_mark.line) + 1;
    switch (event.type) {
      case YAML_ALIAS_EVENT: {
        auto it = anchors_.find(reinterpret_cast<const char*>(event.data.alias.anchor));
        if (it == anchors_.end()) return nullptr;
        // An alias inside the collection it names ("&a [*a]") points to it
        // without owning it: an owning pointer would make a cycle that keeps
        // the whole tree alive for ever. The collection owns the place where
        // the alias sits, so the pointer is valid as long as the tree is.
        if (std::find(open.begin(), open.end(), it->second) != open.end()) {
          return NodePtr(NodePtr(), it->second.get());
        }
        return it->second;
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
  static bool attach(const NodePtr& node, NodePtr& root, std::vector<NodePtr>& stack,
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

}  // namespace

Result<NodePtr> Parse(std::string_view text) { return TreeBuilder(text).Build(); }

}  // namespace corvane::yaml
