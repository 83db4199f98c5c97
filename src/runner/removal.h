#pragma once

// The removal of a job container and its services on every way out of the
// container's run, for the job's run and for an adopted job's follow.

#include <chrono>
#include <string>

#include "base/context.h"
#include "runner/docker/client.h"
#include "runner/owned.h"
#include "runner/services.h"

namespace vantrel::runner {

// Removes a job container and then the job's services when it goes out
// of scope: on every way out of the container's run. A container whose ID
// the client wrote is this runner's own and goes by that ID, without a look
// at its label first; otherwise it goes by name, and only when it carries
// this runner's label (a run that lost the name to another must not remove
// the winner's).
class ContainerRemoval {
 public:
  ContainerRemoval(const docker::Client& docker, std::string name, StopServices stop_services)
      : docker_(docker), name_(std::move(name)), stop_services_(std::move(stop_services)) {}
  ContainerRemoval(const ContainerRemoval&) = delete;
  ContainerRemoval& operator=(const ContainerRemoval&) = delete;
  ~ContainerRemoval() {
    // Removing the job container gets this long, whatever happened to the job.
    constexpr auto kRemoveLimit = std::chrono::seconds(30);
    if (kept_) return;
    auto [ctx, cancel] =
        base::CancelOnExit::Wrap(base::Context::WithTimeout(base::Context::Background(), kRemoveLimit));
    if (!own_id_.empty()) {
      removeOwnContainer(ctx, docker_, own_id_);
    } else {
      removeOwned(ctx, docker_, {ObjectKind::kContainer, name_});
    }
    if (stop_services_) stop_services_();
  }

  // The container's ID, once known to be this runner's own.
  void ownID(std::string id) { own_id_ = std::move(id); }
  // Nothing is removed: the job is left running for the next start.
  void keep() { kept_ = true; }

 private:
  const docker::Client& docker_;
  const std::string name_;
  const StopServices stop_services_;
  std::string own_id_;
  bool kept_ = false;
};

}  // namespace vantrel::runner
