#pragma once

// Small process and workspace helpers of the job executor.

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "runner/docker/client.h"
#include "runnercfg/stale.h"
#include "sys/process_runner.h"

namespace vantrel::runner {

// Runs `program` ("git" when empty) and returns its standard output. On
// failure the error is its standard error trimmed, or the process error
// ("exit status 128") when that is empty.
base::Result<std::string> execOut(const base::Context& ctx, const std::string& program,
                                  const std::vector<std::string>& args, const sys::ProcessRunner& procs);

// Removes `dir` and everything in it, as thoroughly as possible: when a
// plain removal fails, directories are made writable and it is tried
// again (runnercfg::RemoveTree); when that fails too, the tree is renamed
// to "<dir>.stale-<ns>" and its removal tried once more right away (what
// stays is the next start's, StaleTrees::Adopt), so `dir` is free either
// way. Symbolic links inside are removed, never followed. Every
// walk of the tree is bounded whatever its depth (sys/walk.h).
base::Error clearWorkDir(const std::string& dir);

// clearWorkDir that hands a tree it moves aside to `stale` (when set),
// which measures it once and removes it later, instead of starting a
// removal of its own in the background.
base::Error clearWorkDir(const std::string& dir, runnercfg::StaleTrees* stale);

// Gives the runner's own user back what a container made in a workspace
// (reclaimWorkspace), so that it can be read and removed.
using ReclaimFunc = std::function<void()>;

// clearWorkDir with one more try: when the removal fails after the
// directories were made writable, `reclaim` (when set) runs and the
// removal is tried once more before the tree is moved aside. `left`, when
// given, receives a path of the tree that could not be removed (the first
// one found, below "<dir>.stale-<ns>", cut to a length fit for a log
// line by sys::ShortPath), or stays empty when everything went. A tree
// moved aside goes to `stale` as above.
base::Error clearWorkDir(const std::string& dir, const ReclaimFunc& reclaim, std::string* left,
                         runnercfg::StaleTrees* stale);

// Whether files a job container makes in a workspace may belong to
// another user than the runner's: true unless the runner runs as root,
// who reads and removes them whatever their owner.
bool reclaimNeeded();

// Whether anything in `workspace` (itself included; links not followed)
// belongs to another user than the runner's, or cannot be listed: then
// reclaimWorkspace has work to do. A job that made nothing, or a rootless
// daemon whose containers' root is the runner's user, needs no hand-back.
bool foreignInTree(const std::string& workspace);

// What a job's container made in `workspace` belongs to the user inside it
// (root by default), which on the host is another user than a runner that
// does not run as root: that runner could neither read a private file nor
// empty a directory it did not make. This hands the whole tree back: a
// short-lived container of the job's own `image` (present locally; never
// pulled) runs as root with only the workspace mounted, no network and
// only the capabilities chown needs (docker::ReclaimArgs), and runs
//   chown -R -h <owner> /workspace
// where <owner> is the runner's uid:gid as the container sees it (0:0
// under a rootless daemon, whose root is the runner's user). -R without
// -L and with -h changes links themselves and never descends through one;
// inside the container nothing but the workspace is the host's, so no
// link can lead to a host path either. Nothing of the job reaches the
// command line but the image it already ran.
//
// The container is named "<container>-chown", carries this runner's label
// and is removed after; it runs under `ctx` (the caller's cancellation
// and time limit). Fails with "chown: <why>": an image without chown, a
// daemon that refuses, a tree chown could not change in full.
base::Error reclaimWorkspace(const base::Context& ctx, const docker::Client& docker, const std::string& image,
                             const std::string& container, const std::string& workspace);

}  // namespace vantrel::runner
