// The child's environment, the same on every system but for how names
// are read and compared (the primitives of process_env.h).

#include "sys/process_env.h"

#include <algorithm>

namespace vantrel::sys::internal {

std::vector<std::string> MergeEnv(std::vector<std::string> parent,
                                  const std::vector<std::string>& overrides) {
  for (const auto& entry : overrides) {
    auto it = std::find_if(parent.begin(), parent.end(),
                           [&](const std::string& e) { return SameEnvName(EnvName(e), EnvName(entry)); });
    if (it != parent.end()) {
      *it = entry;
    } else {
      parent.push_back(entry);
    }
  }
  return parent;
}

std::vector<std::string> ChildEnv(const Command& cmd) {
  if (!cmd.inherit_env) return cmd.env;
  return MergeEnv(Environ(), cmd.env);
}

std::optional<std::string_view> PathOf(const std::vector<std::string>& env) {
  std::optional<std::string_view> path;
  for (const auto& e : env) {
    if (SameEnvName(EnvName(e), "PATH") && e.size() > 4) path = std::string_view(e).substr(5);
  }
  return path;
}

}  // namespace vantrel::sys::internal
