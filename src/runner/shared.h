#pragma once

// What every job of one `run` shares: the Docker client, the process
// runner that starts git, and the registries that keep concurrent jobs
// out of each other's way (the claims on their names, the preset builds'
// locks and gate, the leases on cache folders). `run` makes the parts,
// owns them and passes them down (as it does the metrics registry); tests
// make their own over fakes. Nothing here is process-wide: two sets keep
// their jobs apart only as far as their parts are shared.
//
// A handle of references: every part must outlive the Shared and all that
// received it. Each part guards itself.

#include "runner/cache/cache_lease.h"
#include "runner/claims.h"
#include "runner/docker/client.h"
#include "runner/imagebuild/presetbuild.h"
#include "sys/process_runner.h"

namespace vantrel::runner {

struct Shared {
  const docker::Client& Docker;     // every Docker invocation
  const sys::ProcessRunner& Procs;  // git
  Claims& Names;                    // the running jobs' workspaces and Docker names
  imagebuild::Builds& Builds;       // preset builds and the prune's gate
  cache::CacheLeases& Leases;       // cache folders in use
};

}  // namespace vantrel::runner
