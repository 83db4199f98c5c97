/*
 * Merges overrides into the built-in list in two passes: the first replaces built-ins in place and
 * records their names, the second appends whatever names are left.
 */
#include "images/effective.h"

#include <set>
#include <string>

#include "images/builtin.h"
#include "images/override.h"

namespace vantrel::images {

base::Result<std::vector<Preset>> Effective(const OverrideMap& overrides) {
  std::vector<Preset> out = Builtin();
  std::set<std::string, std::less<>> builtinNames;
  for (Preset& p : out) {
    builtinNames.insert(p.Name);
    auto it = overrides.find(p.Name);
    if (it == overrides.end()) continue;
    auto applied = apply(it->second, p);
    if (!applied) return applied.error();
    p = std::move(*applied);
  }
  // OverrideMap is ordered by name bytes, so the extra names come sorted.
  for (const auto& [name, ov] : overrides) {
    if (builtinNames.contains(name)) continue;
    // With its Dockerfile empty, apply treats this preset as not built-in, so an override giving
    // only a base image is refused.
    Preset bare;
    bare.Name = name;
    auto applied = apply(ov, bare);
    if (!applied) return applied.error();
    out.push_back(std::move(*applied));
  }
  return out;
}

}  // namespace vantrel::images
