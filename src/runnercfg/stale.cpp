/*
 * Deletes leftover directory trees and remembers those that would not go, with their sizes, for
 * later attempts. Adopt fills the list from a work directory, Add records a single tree, Retry
 * drops what it manages to remove, and Figure sums up the rest. The mutex guards the map alone and
 * is not held while trees are removed or measured.
 */
#include "runnercfg/stale.h"

#include <utility>

#include "sys/file.h"
#include "sys/fs.h"
#include "sys/walk.h"

namespace vantrel::runnercfg {

base::Error RemoveTree(const std::string& path) {
  if (sys::RemoveAll(path).ok()) return base::Error();
  // Directories a job made read-only or private are the runner's user's
  // when it made them: it may open them again.
  sys::WalkOptions writable;
  writable.dir_mode = 0755;
  (void)sys::WalkTree(path, writable, [](const sys::WalkEntry&) { return sys::WalkNext::into; });
  // The walk's own result is ignored because this second attempt decides the outcome.
  return sys::RemoveAll(path);
}

// Only the sizes of regular files count. Walk errors are dropped, so the sum covers what was
// reached.
int64_t MeasureTree(const std::string& path) {
  int64_t bytes = 0;
  (void)sys::WalkTree(path, {}, [&bytes](const sys::WalkEntry& e) {
    if (e.type == sys::EntryType::file) bytes += static_cast<int64_t>(e.size);
    return sys::WalkNext::into;
  });
  return bytes;
}

StaleTrees::StaleTrees(RemoveFunc remove) : remove_(std::move(remove)) {}

void StaleTrees::Add(const std::string& path) {
  // Measured before locking, so a long walk does not hold up other callers.
  const int64_t bytes = MeasureTree(path);
  base::MutexLock lock(mu_);
  // Adding a path again replaces its size, so Figure counts it once.
  trees_[path] = bytes;
}

StaleTrees::Adopted StaleTrees::Adopt(const base::Context& ctx, const std::string& work) {
  Adopted out;
  auto entries = sys::ListDir(work);
  if (!entries) return out;
  for (const sys::DirEntry& e : *entries) {
    if (e.name.find(kStaleInfix) == std::string::npos) continue;
    const std::string path = sys::JoinPath(work, e.name);
    // Once `ctx` is done, removal is no longer tried, but the remaining trees are still recorded
    // for Retry.
    if (!ctx.Done() && remove_(path).ok()) {
      out.removed.push_back(path);
      continue;
    }
    Add(path);
    out.stay.push_back(path);
  }
  return out;
}

std::vector<std::string> StaleTrees::Retry(const base::Context& ctx) {
  std::vector<std::string> paths;
  {
    // The paths are copied so that removal can run unlocked. Erasing by key later is harmless if
    // another call has already dropped the entry.
    base::MutexLock lock(mu_);
    for (const auto& [path, bytes] : trees_) paths.push_back(path);
  }
  std::vector<std::string> removed;
  for (const std::string& path : paths) {
    if (ctx.Done()) break;
    if (!remove_(path).ok()) continue;
    removed.push_back(path);
    base::MutexLock lock(mu_);
    trees_.erase(path);
  }
  return removed;
}

StaleWork StaleTrees::Figure() const {
  base::MutexLock lock(mu_);
  StaleWork out;
  for (const auto& [path, bytes] : trees_) {
    ++out.Count;
    out.Bytes += bytes;
  }
  return out;
}

}  // namespace vantrel::runnercfg
