// config.yaml: the YAML tree built from libyaml's events, how its scalars
// resolve, and the decoder that makes the hub's settings of it, as far as
// the text goes (loadConfig adds reading files, which is left out here).

#include <set>
#include <string>

#include "check.hpp"
#include "cmd/server/config.hpp"
#include "internal/httpd/steps.hpp"
#include "internal/yaml/scalar.hpp"
#include "internal/yaml/tree.hpp"

namespace yaml = corvane::yaml;

namespace {

// Resolves every scalar below `n`; an alias is followed once.
void walk(const yaml::Node& n, std::set<const yaml::Node*>& seen) {
  if (!seen.insert(&n).second) return;
  (void)yaml::TagName(n);
  if (n.kind == yaml::Node::kScalar) {
    if (yaml::Resolve(n) == yaml::Resolved::kInt) (void)yaml::ParseInt(n.value);
    return;
  }
  for (const auto& [key, value] : n.pairs) {
    walk(*key, seen);
    walk(*value, seen);
  }
  for (const auto& item : n.items) walk(*item, seen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = corvane::fuzz::Text(data, size);
  if (auto root = yaml::Parse(text); root && *root) {
    std::set<const yaml::Node*> seen;
    walk(**root, seen);
  }
  if (auto cfg = corvane::server::DecodeConfig(text); cfg && cfg->trusted_proxies) {
    (void)corvane::httpd::TrustedProxies::Parse(*cfg->trusted_proxies);
  }
  return 0;
}
