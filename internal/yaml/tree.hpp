#pragma once
// A YAML document as a small tree, built from libyaml's event API, which
// reports every key in order, the style of each scalar (plain or quoted) and
// positions: what strict decoding rules need. Aliases share the anchored
// node; an alias inside the collection it names shares it without owning it,
// so such a tree has a cycle (a walk must not follow aliases blindly) and is
// still freed with its root.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errors/error.hpp"

namespace corvane::yaml {

struct Node;
using NodePtr = std::shared_ptr<Node>;

struct Node {
  enum Kind { kScalar, kMapping, kSequence } kind = kScalar;
  std::string value;                               // scalars
  bool plain = true;                               // written without quotes or block style
  std::string tag;                                 // explicit tag, if any
  int line = 0;                                    // 1-based
  std::vector<std::pair<NodePtr, NodePtr>> pairs;  // mappings, in document order
  std::vector<NodePtr> items;                      // sequences
};

// The first document's root; nullptr for a stream without documents (an
// empty text or one holding only comments). Syntax errors read
// "yaml: line <n>: <problem>".
[[nodiscard]] Result<NodePtr> Parse(std::string_view text);

}  // namespace corvane::yaml
