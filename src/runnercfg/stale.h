#pragma once

// The workspaces that could not be removed: the clean-up moves such a
// tree aside as "<job>.stale-<ns>" under work/ (runner::clearWorkDir), so
// that its job number is free again, and hands it to this record. The
// record keeps the size each tree had when it was moved aside (or found
// at start), measured once: the status reads the figure from here and
// never walks what a job made. The trees are removed again from time to
// time (Retry) and at start (Adopt).
//
// Thread-safe: one per `run`, shared by the jobs, the status and the
// retry task. Removals and measurements run without the record's lock
// held; only the bookkeeping takes it.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "runnercfg/status.h"

namespace vantrel::runnercfg {

// What the clean-up puts between a workspace's name and the time when it
// moves the workspace aside.
inline constexpr std::string_view kStaleInfix = ".stale-";

// Removes the tree at `path` as thoroughly as the runner's own user can:
// a removal, and when that fails, another after every directory in it was
// made 0755 (links never followed; sys::WalkTree). Fails with the second
// removal's error. Bounded in memory and descriptors whatever the tree.
base::Error RemoveTree(const std::string& path);

// The apparent size in bytes of the regular files in the tree at `path`
// (links not followed; what cannot be read counts as nothing).
int64_t MeasureTree(const std::string& path);

class StaleTrees {
 public:
  using RemoveFunc = std::function<base::Error(const std::string& path)>;

  // `remove` takes a tree away; RemoveTree unless a test gives another.
  explicit StaleTrees(RemoveFunc remove = RemoveTree);
  StaleTrees(const StaleTrees&) = delete;
  StaleTrees& operator=(const StaleTrees&) = delete;

  // Records the tree at `path`, just moved aside, with its size measured
  // now. A path recorded already is measured anew.
  void Add(const std::string& path);

  // What Adopt did, for the service log.
  struct Adopted {
    std::vector<std::string> removed;
    std::vector<std::string> stay;
  };

  // At start: tries to remove every "<name>.stale-<ns>" entry of the
  // directory `work` (a missing one holds none) and records those that
  // stay. Once `ctx` is done, the trees not yet tried are recorded
  // untried (a removal under way runs to its end).
  Adopted Adopt(const base::Context& ctx, const std::string& work);

  // Tries to remove every recorded tree once more; those that go are
  // forgotten. Returns the paths removed. Stops trying once `ctx` is done.
  std::vector<std::string> Retry(const base::Context& ctx);

  // How many trees are recorded and their sizes added up.
  StaleWork Figure() const;

 private:
  const RemoveFunc remove_;
  mutable base::Mutex mu_;
  std::map<std::string, int64_t> trees_ GUARDED_BY(mu_);  // path -> bytes
};

}  // namespace vantrel::runnercfg
