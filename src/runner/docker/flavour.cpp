// Which client the configured program is, and what its daemon can enforce.

#include "base/strings.h"
#include "runner/docker/docker.h"

namespace vantrel::runner::docker {

std::string_view FlavourName(Flavour f) { return f == Flavour::kPodman ? "podman" : "docker"; }

std::vector<std::string> VersionArgs() { return {"--version"}; }

Flavour ParseFlavour(std::string_view version_line) {
  return base::TrimSpace(version_line).starts_with("podman ") ? Flavour::kPodman : Flavour::kDocker;
}

std::vector<std::string> LimitSupport::NotEnforced() const {
  std::vector<std::string> out;
  if (!cpus) out.emplace_back("cpus");
  if (!memory) out.emplace_back("memory_mb");
  if (!pids) out.emplace_back("pids_limit");
  return out;
}

// The output shape must match the branch of ParseLimitSupport for the same flavour.
std::vector<std::string> LimitSupportArgs(Flavour f) {
  if (f == Flavour::kPodman) return {"info", "--format", "{{.Host.CgroupControllers}}"};
  return {"info", "--format", "{{.CPUCfsQuota}} {{.MemoryLimit}} {{.PidsLimit}}"};
}

LimitSupport ParseLimitSupport(Flavour f, std::string_view out) {
  LimitSupport s;
  out = base::TrimSpace(out);
  if (f == Flavour::kPodman) {
    // "[cpuset cpu io memory pids]": the cgroup controllers the user's
    // containers may use.
    if (!out.starts_with('[') || !out.ends_with(']')) return s;
    bool cpu = false, memory = false, pids = false;
    // Both brackets were found, so `out` has at least two characters and the subtraction cannot
    // wrap.
    for (const auto& c : base::Split(out.substr(1, out.size() - 2), ' ')) {
      // Whole names are compared, so "[cpuset memory]" gives cpu false, memory true, pids false.
      cpu = cpu || c == "cpu";
      memory = memory || c == "memory";
      pids = pids || c == "pids";
    }
    return {cpu, memory, pids};
  }
  // "<cpu quota> <memory limit> <pids limit>", each a Go boolean.
  auto fields = base::Split(out, ' ');
  if (fields.size() != 3) return s;
  // Only the exact word "false" clears a limit: "true false true" clears memory alone.
  return {fields[0] != "false", fields[1] != "false", fields[2] != "false"};
}

}  // namespace vantrel::runner::docker
