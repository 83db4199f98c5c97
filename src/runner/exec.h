#pragma once

// Small process and workspace helpers of the job executor.

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vantrel::runner {

// Runs `program` ("git" when empty) and returns its standard output. On
// failure the error is its standard error trimmed, or the process error
// ("exit status 128") when that is empty.
base::Result<std::string> execOut(const base::Context& ctx, const std::string& program,
                                  const std::vector<std::string>& args);

// Force-removes a container, with a 30-second limit of its own that no job
// cancellation shortens; the outcome is ignored.
void removeContainer(const std::string& docker, const std::string& name);

// Removes `dir` and everything in it, as thoroughly as possible: when a
// plain removal fails, directories are made writable and it is tried
// again; when that fails too, the tree is renamed to "<dir>.stale-<ns>"
// and removed in the background, so `dir` is free either way. Symbolic
// links inside are removed, never followed.
base::Error clearWorkDir(const std::string& dir);

}  // namespace vantrel::runner
