#pragma once
// How scalars resolve: the YAML 1.1 forms of null, booleans, integers and
// floats as far as decoding rules care; anything else, and every quoted or
// "!!str"-tagged scalar, is a string.

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/yaml/tree.hpp"

namespace corvane::yaml {

enum class Resolved { kNull, kBool, kInt, kFloat, kString };

// What a scalar node resolves to.
Resolved Resolve(const Node& n);

// The node's tag as errors show it: "!!map", "!!seq", "!!null", "!!bool",
// "!!int", "!!float" or "!!str".
const char* TagName(const Node& n);

// A scalar resolving to null.
bool IsNull(const Node& n);

// The value of an integer scalar (decimal, 0x, 0o or 0b, with an optional
// sign); nullopt when it does not fit in 64 bits.
std::optional<int64_t> ParseInt(std::string_view s);

}  // namespace corvane::yaml
