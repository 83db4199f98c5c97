#include "runner/owned.h"

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "runner/docker/docker.h"

namespace vantrel::runner {

namespace {

// An object Docker reported: its full ID and its runner label's value.
struct Found {
  std::string id;
  std::string owner;
};

bool isHexID(std::string_view id) {
  return !id.empty() && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

base::Result<std::string> runDocker(const base::Context& ctx, const std::string& program,
                                    std::vector<std::string> args, const sys::ProcessRunner& procs) {
  docker::Invocation inv;
  inv.procs = &procs;
  inv.program = base::IsBlank(program) ? "docker" : program;
  inv.args = std::move(args);
  return docker::Run(ctx, inv);
}

std::optional<Found> lookup(const base::Context& ctx, const std::string& program, const JobObject& object,
                            const sys::ProcessRunner& procs) {
  auto args = object.kind == ObjectKind::kNetwork ? docker::NetworkInspectArgs(object.name)
                                                  : docker::ContainerInspectArgs(object.name);
  auto out = runDocker(ctx, program, std::move(args), procs);
  if (!out) return std::nullopt;
  std::string_view line = base::TrimSpace(*out);
  size_t blank = line.find(' ');
  Found found{std::string(line.substr(0, blank)),
              blank == std::string_view::npos ? "" : std::string(line.substr(blank + 1))};
  if (!isHexID(found.id)) return std::nullopt;
  return found;
}

base::Error removeByID(const base::Context& ctx, const std::string& program, ObjectKind kind,
                       const std::string& id, const sys::ProcessRunner& procs) {
  auto args = kind == ObjectKind::kNetwork ? docker::NetworkRmArgs(id)
                                           : docker::RmArgs(id, docker::FlavourOf(program));
  return runDocker(ctx, program, std::move(args), procs).error();
}

// Removes every object of `kind` that a listing with `list_args` names,
// except those whose ID is in `keep`.
base::Error removeListed(const base::Context& ctx, const std::string& program, ObjectKind kind,
                         std::vector<std::string> list_args, const std::set<std::string>& keep,
                         const sys::ProcessRunner& procs) {
  const char* plural = kind == ObjectKind::kNetwork ? "networks" : "containers";
  const char* singular = kind == ObjectKind::kNetwork ? "network" : "container";
  auto listed = runDocker(ctx, program, std::move(list_args), procs);
  if (!listed) return base::Errorf("list %s: %w", plural, listed.error());
  base::Error first;
  for (const auto& field : base::Split(*listed, '\n')) {
    std::string id(base::TrimSpace(field));
    if (!isHexID(id) || keep.count(id) > 0) continue;
    if (auto err = removeByID(ctx, program, kind, id, procs); !err.ok() && first.ok()) {
      first = base::Errorf("remove %s %s: %w", singular, id, err);
    }
  }
  return first;
}

}  // namespace

bool NameTaken(const base::Error& err) { return err.As<NameTakenDetail>() != nullptr; }

bool NameRefused(std::string_view client_output) {
  return client_output.find("is already in use by container") != std::string_view::npos ||
         client_output.find(" is ambiguous (") != std::string_view::npos;
}

std::string HolderID(const base::Context& ctx, const std::string& docker, const JobObject& object,
                     const sys::ProcessRunner& procs) {
  auto found = lookup(ctx, docker, object, procs);
  return found ? found->id : "";
}

Holder holderOf(const base::Context& ctx, const std::string& docker, const std::string& runner_id,
                const JobObject& object, const sys::ProcessRunner& procs) {
  auto found = lookup(ctx, docker, object, procs);
  if (!found) return Holder::kNobody;
  return found->owner == runner_id ? Holder::kThisRunner : Holder::kOther;
}

JobNames chooseNames(const base::Context& ctx, const std::string& docker, const std::string& runner_id,
                     const Job& job, const sys::ProcessRunner& procs) {
  JobNames plain = jobNames(job);
  for (const auto& object : plain.objects()) {
    if (holderOf(ctx, docker, runner_id, object, procs) == Holder::kOther) {
      return jobNames(job, nameSuffix(runner_id));
    }
  }
  return plain;
}

base::Error makeWay(const base::Context& ctx, const std::string& docker, const std::string& runner_id,
                    const JobObject& object, const sys::ProcessRunner& procs) {
  auto found = lookup(ctx, docker, object, procs);
  if (!found) return base::Error();
  if (found->owner != runner_id) {
    return base::Error(
        base::Format("runner_system_failure: %s already exists and does not belong to this runner",
                     describe(object)),
        std::make_shared<NameTakenDetail>());
  }
  if (auto err = removeByID(ctx, docker, object.kind, found->id, procs); !err.ok()) {
    return base::Errorf("runner_system_failure: cannot remove leftover %s: %w", describe(object), err);
  }
  return base::Error();
}

void removeOwned(const base::Context& ctx, const std::string& docker, const std::string& runner_id,
                 const JobObject& object, const sys::ProcessRunner& procs) {
  auto found = lookup(ctx, docker, object, procs);
  if (found && found->owner == runner_id) (void)removeByID(ctx, docker, object.kind, found->id, procs);
}

void removeOwnContainer(const base::Context& ctx, const std::string& docker, const std::string& id,
                        const sys::ProcessRunner& procs) {
  if (isHexID(id)) (void)removeByID(ctx, docker, ObjectKind::kContainer, id, procs);
}

base::Error RemoveLeftovers(const base::Context& ctx, const std::string& docker, const std::string& runner_id,
                            const sys::ProcessRunner& procs) {
  return RemoveLeftovers(ctx, docker, runner_id, {}, procs);
}

base::Error RemoveLeftovers(const base::Context& ctx, const std::string& docker, const std::string& runner_id,
                            const std::set<std::string>& keep, const sys::ProcessRunner& procs) {
  base::Error containers = removeListed(ctx, docker, ObjectKind::kContainer,
                                        docker::LabelledContainersArgs(runner_id), keep, procs);
  base::Error networks =
      removeListed(ctx, docker, ObjectKind::kNetwork,
                   docker::LabelledNetworksArgs(runner_id, docker::FlavourOf(docker)), keep, procs);
  base::Error first = !containers.ok() ? containers : networks;
  if (!first.ok()) return base::Errorf("leftovers: %w", first);
  return base::Error();
}

}  // namespace vantrel::runner
