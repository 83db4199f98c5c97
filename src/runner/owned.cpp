#include "runner/owned.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/strings.h"

namespace vantrel::runner {

namespace {

// An object Docker reported: its full ID and its runner label's value.
struct Found {
  std::string id;
  std::string owner;
};

// Keeps text that is not a bare ID, such as an empty field or a message, from being passed to a
// remove command. Upper-case digits are refused too; Docker prints its IDs in lower case.
bool isHexID(std::string_view id) {
  return !id.empty() && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<Found> lookup(const base::Context& ctx, const docker::Client& docker, const JobObject& object) {
  auto out = object.kind == ObjectKind::kNetwork ? docker.InspectNetwork(ctx, object.name)
                                                 : docker.InspectContainer(ctx, object.name);
  if (!out) return std::nullopt;
  std::string_view line = base::TrimSpace(*out);
  size_t blank = line.find(' ');
  Found found{std::string(line.substr(0, blank)),
              blank == std::string_view::npos ? "" : std::string(line.substr(blank + 1))};
  if (!isHexID(found.id)) return std::nullopt;
  return found;
}

// How many Docker clients look at a job's names at once: the number of
// its services is the forge's to choose.
constexpr size_t kLooksAtOnce = 8;

// lookup() of each of `objects`, side by side: each is a client start of
// its own, and a job's start waits for all of them.
std::vector<std::optional<Found>> lookupAll(const base::Context& ctx, const docker::Client& docker,
                                            const std::vector<JobObject>& objects) {
  std::vector<std::optional<Found>> found(objects.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < objects.size(); i = next++) found[i] = lookup(ctx, docker, objects[i]);
  };
  std::vector<std::thread> helpers;
  const size_t wanted = std::min(objects.size(), kLooksAtOnce);
  for (size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: this one looks at the rest
    }
  }
  work();
  for (auto& helper : helpers) helper.join();
  return found;
}

base::Error removeByID(const base::Context& ctx, const docker::Client& docker, ObjectKind kind,
                       const std::string& id) {
  return kind == ObjectKind::kNetwork ? docker.RemoveNetwork(ctx, id) : docker.RemoveContainer(ctx, id);
}

// Removes every object of `kind` that carries this runner's label, except
// those whose ID is in `keep`.
base::Error removeListed(const base::Context& ctx, const docker::Client& docker, ObjectKind kind,
                         const std::set<std::string>& keep) {
  const char* plural = kind == ObjectKind::kNetwork ? "networks" : "containers";
  const char* singular = kind == ObjectKind::kNetwork ? "network" : "container";
  auto listed = kind == ObjectKind::kNetwork ? docker.LabelledNetworks(ctx) : docker.LabelledContainers(ctx);
  if (!listed) return base::Errorf("list %s: %w", plural, listed.error());
  base::Error first;
  for (const auto& field : base::Split(*listed, '\n')) {
    std::string id(base::TrimSpace(field));
    if (!isHexID(id) || keep.count(id) > 0) continue;
    if (auto err = removeByID(ctx, docker, kind, id); !err.ok() && first.ok()) {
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

std::string HolderID(const base::Context& ctx, const docker::Client& docker, const JobObject& object) {
  auto found = lookup(ctx, docker, object);
  return found ? found->id : "";
}

Holder holderOf(const base::Context& ctx, const docker::Client& docker, const JobObject& object) {
  auto found = lookup(ctx, docker, object);
  if (!found) return Holder::kNobody;
  return found->owner == docker.RunnerID() ? Holder::kThisRunner : Holder::kOther;
}

namespace {

// makeWay with the look at `object` taken already.
base::Error makeWayFor(const base::Context& ctx, const docker::Client& docker, const JobObject& object,
                       const std::optional<Found>& found) {
  if (!found) return base::Error();
  if (found->owner != docker.RunnerID()) {
    // Fixed prefix: runner failures are told apart by it; do not reword.
    return base::Error(
        base::Format("runner_system_failure: %s already exists and does not belong to this runner",
                     describe(object)),
        std::make_shared<NameTakenDetail>());
  }
  if (auto err = removeByID(ctx, docker, object.kind, found->id); !err.ok()) {
    // Fixed prefix: runner failures are told apart by it; do not reword.
    return base::Errorf("runner_system_failure: cannot remove leftover %s: %w", describe(object), err);
  }
  return base::Error();
}

}  // namespace

PlacedNames placeJob(const base::Context& ctx, const docker::Client& docker, const Job& job) {
  PlacedNames placed{jobNames(job), base::Error()};
  const std::vector<JobObject> objects = placed.names.objects();
  const std::vector<std::optional<Found>> found = lookupAll(ctx, docker, objects);
  const bool held_by_other =
      std::any_of(found.begin(), found.end(),
                  [&docker](const std::optional<Found>& f) { return f && f->owner != docker.RunnerID(); });
  if (held_by_other) {
    placed.names = jobNames(job, nameSuffix(docker.RunnerID()));
    placed.err = makeWay(ctx, docker, {ObjectKind::kContainer, placed.names.container});
    return placed;
  }
  // objects() ends with the job container.
  placed.err = makeWayFor(ctx, docker, objects.back(), found.back());
  return placed;
}

base::Error makeWay(const base::Context& ctx, const docker::Client& docker, const JobObject& object) {
  return makeWayFor(ctx, docker, object, lookup(ctx, docker, object));
}

void removeOwned(const base::Context& ctx, const docker::Client& docker, const JobObject& object) {
  auto found = lookup(ctx, docker, object);
  if (found && found->owner == docker.RunnerID()) (void)removeByID(ctx, docker, object.kind, found->id);
}

void removeOwnContainer(const base::Context& ctx, const docker::Client& docker, const std::string& id) {
  if (isHexID(id)) (void)removeByID(ctx, docker, ObjectKind::kContainer, id);
}

base::Error RemoveLeftovers(const base::Context& ctx, const docker::Client& docker) {
  return RemoveLeftovers(ctx, docker, {});
}

base::Error RemoveLeftovers(const base::Context& ctx, const docker::Client& docker,
                            const std::set<std::string>& keep) {
  base::Error containers = removeListed(ctx, docker, ObjectKind::kContainer, keep);
  base::Error networks = removeListed(ctx, docker, ObjectKind::kNetwork, keep);
  base::Error first = !containers.ok() ? containers : networks;
  if (!first.ok()) return base::Errorf("leftovers: %w", first);
  return base::Error();
}

}  // namespace vantrel::runner
