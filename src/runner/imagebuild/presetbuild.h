#pragma once

// Building preset images. A preset defined by a Dockerfile becomes a local
// Docker image the first time a job needs it, tagged with a short hash of
// the Dockerfile bytes ("vantrel/node:" and 12 hex digits): an unchanged
// preset is built once and reused by every later job, also after a restart,
// while any change of its Dockerfile gives a new tag and a new build.
//
// Thread-safe: builds of one reference are serialised by its build lock
// (presetbuild_lock.h); different references build in parallel.

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "images/preset.h"
#include "runner/docker/client.h"
#include "runner/imagebuild/buildgate.h"
#include "runner/imagebuild/presetbuild_lock.h"

namespace vantrel::runner::imagebuild {

// The image reference a Dockerfile preset is built as: its name, ":", and
// the first 6 bytes of the SHA-256 of its Dockerfile bytes in lower-case
// hex. The same bytes give the same reference in every process. Fails only
// when the crypto library cannot compute SHA-256.
base::Result<std::string> PresetRef(const images::Preset& preset);

// The preset builds of one service: their per-reference locks and the gate
// between them and the image prune. `run` makes one; every job shares it.
struct Builds {
  RefLocks Refs;
  BuildGate Gate;
};

struct EnsuredImage {
  std::string Ref;     // image reference to run
  bool Built = false;  // true only when this call built the image
};

// Makes sure the image of `preset` exists, building it with `docker` when
// it does not. A fixed-image preset gives its image
// and runs nothing. Waits for a build of the same reference that another
// caller runs (under `builds.Refs`), then finds the image present. A build
// holds a build pass of `builds.Gate` (buildgate.h): it waits for a
// dangling-image prune in progress, and no prune starts while it builds. `ctx` is the job's: when it is done,
// a running inspection or build (or the wait) ends and the call fails.
//
// Fails with "preset <name> heeft geen dockerfile" for a preset with
// neither fixed image nor Dockerfile, with the file-system error when the
// build context cannot be made, and with the build's trimmed combined
// output (or the process error when that is empty) when the build fails.
// The build context, a temporary "vantrel-preset-*" directory holding only
// the Dockerfile, is removed on every way out.
base::Result<EnsuredImage> Ensure(const base::Context& ctx, const docker::Client& docker, Builds& builds,
                                  const images::Preset& preset);

// True when the image `ref` exists locally; any failure of the inspection
// counts as absent.
bool imageExists(const base::Context& ctx, const docker::Client& docker, const std::string& ref);

}  // namespace vantrel::runner::imagebuild
