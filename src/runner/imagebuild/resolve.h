#pragma once

// Image resolution: turns the image text a job or service names into the
// reference `docker run` is given. A text that equals the name of an
// effective image preset (built-in presets with the operator's overrides,
// then the operator's own aliases) is ensured as a preset image, built when
// needed; any other text is an ordinary image reference, pulled first under
// the "always" pull policy. Either way the result carries the job-log lines
// that record which image, image ID and digest the job uses.
//
// Thread-safe: every call works on its own copy of the controls; preset
// builds of one reference are serialised (presetbuild.h). Inspect and pull
// commands run without any lock.

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "images/preset.h"
#include "runner/docker/client.h"
#include "runner/imagebuild/presetbuild.h"
#include "runner/imagebuild/resolve_lines.h"

namespace vantrel::runner::imagebuild {

// What resolution reads from the executor, as configured for the job.
struct ImageControls {
  const docker::Client* Docker = nullptr;  // the Docker client; must be set
  Builds* PresetBuilds = nullptr;          // the service's preset builds; must be set
  std::string Pull{};                      // "always", "if-not-present", "never"; empty when not configured
  images::OverrideMap Presets{};           // the operator's preset overrides; empty: built-in presets only
};

struct ResolvedImage {
  std::string Ref{};                 // reference for `docker run`; empty when a preset could not be had
  std::vector<std::string> Lines{};  // for the job log, in order; to be written also on failure
  base::Error Err{};                 // set when the job must fail before its container starts
};

// Resolves `image` (trimmed first) under `ctx`, the job's cancellation.
// The effective presets are computed afresh at every call. Errors:
//   "runner_system_failure: <preset error>" when the presets cannot be computed;
//   "runner_system_failure: docker (<program>) is not available; the job
//    only runs in a container" when the Docker client's program is not on
//    the search path;
//   "runner_system_failure: preset <name>: <build error>" when a preset image
//    cannot be ensured;
//   "image \"<text>\": a reference must not begin with \"-\"" for an
//    ordinary image text that the client would take for an option.
// A failed pull or inspection is no error: it only gives fewer lines.
ResolvedImage resolveImage(const base::Context& ctx, const ImageControls& controls, std::string_view image);

// The ID and repository digests of the local image `ref`; empty results
// when `ref` is blank or begins with "-", or the inspection fails for any
// reason.
ImageInspect inspectImage(const base::Context& ctx, const docker::Client& docker, const std::string& ref);

}  // namespace vantrel::runner::imagebuild
