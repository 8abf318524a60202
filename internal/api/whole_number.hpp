#pragma once
// Whole numbers in query parameters and path segments ("?limit=20",
// "/takes/12").

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::api {

// The number `text` writes in decimal digits only (no sign, blank or
// fraction), when it lies within [min, max]; nullopt otherwise.
std::optional<int64_t> ParseWholeNumber(std::string_view text, int64_t min, int64_t max);

}  // namespace corvane::api
