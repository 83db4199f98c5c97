// Which client the configured program is, and what its daemon can enforce.

#include <map>
#include <optional>

#include "base/mutex.h"
#include "base/strings.h"
#include "runner/docker/docker.h"

namespace vantrel::runner::docker {

namespace {

// Used both for the command to run and for the key in `facts`, so a blank name and "docker" share
// one entry.
std::string clientName(const std::string& program) { return base::IsBlank(program) ? "docker" : program; }

// What was learnt of one client program.
struct Facts {
  std::optional<Flavour> flavour;
  std::optional<LimitSupport> limits;
};
// Held only while an entry is read or written, not while a client runs, so a slow daemon does not
// block FlavourOf or LimitSupportOf.
base::Mutex facts_mu;
std::map<std::string, Facts> facts GUARDED_BY(facts_mu);

// Runs `use` on the facts of `program` under their lock.
template <class Use>
auto withFacts(const std::string& program, Use use) {
  base::MutexLock lock(facts_mu);
  // Indexing adds an empty entry for a program not seen before. The plain `auto` return type
  // copies the result, so no reference into the map outlives the lock.
  return use(facts[clientName(program)]);
}

base::Result<std::string> ask(const base::Context& ctx, const std::string& program,
                              std::vector<std::string> args) {
  Invocation inv;
  inv.program = clientName(program);
  inv.args = std::move(args);
  return Run(ctx, inv);
}

}  // namespace

std::string_view FlavourName(Flavour f) { return f == Flavour::kPodman ? "podman" : "docker"; }

Flavour DetectFlavour(const base::Context& ctx, const std::string& program) {
  auto out = ask(ctx, program, {"--version"});
  // A failed call is not recorded: an earlier answer stays in place for FlavourOf.
  if (!out) return Flavour::kDocker;
  const Flavour f = base::TrimSpace(*out).starts_with("podman ") ? Flavour::kPodman : Flavour::kDocker;
  return withFacts(program, [f](Facts& k) { return *(k.flavour = f); });
}

Flavour FlavourOf(const std::string& program) {
  return withFacts(program, [](Facts& k) { return k.flavour.value_or(Flavour::kDocker); });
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

// Relies on the recorded flavour, so DetectFlavour has to run first; otherwise a Podman client is
// asked with Docker's template.
LimitSupport ProbeLimitSupport(const base::Context& ctx, const std::string& program) {
  const Flavour f = FlavourOf(program);
  auto out = ask(ctx, program, LimitSupportArgs(f));
  if (!out) return LimitSupport{};
  const LimitSupport s = ParseLimitSupport(f, *out);
  return withFacts(program, [&s](Facts& k) { return *(k.limits = s); });
}

// Never runs the client; before a successful probe it returns a default LimitSupport.
LimitSupport LimitSupportOf(const std::string& program) {
  return withFacts(program, [](Facts& k) { return k.limits.value_or(LimitSupport{}); });
}

}  // namespace vantrel::runner::docker
