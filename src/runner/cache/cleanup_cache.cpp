#include "runner/cache/cleanup_cache.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>

#include "runner/cache/cleanup_entry.h"
#include "sys/fs.h"
#include "sys/walk.h"

namespace vantrel::runner::cache {

namespace {

namespace fs = std::filesystem;

// One entry of the cache root while pruning.
struct CacheFolder {
  fs::path path;
  std::string name;
  uint64_t size = 0;
  std::chrono::system_clock::time_point mod_time;  // min() when unreadable
};

// The summed size of everything below `root` that is not a directory (a
// link's size is its target's length). Unreadable parts are left out;
// symbolic links are not followed; the walk is bounded whatever the depth.
uint64_t treeSize(const base::Context& ctx, const fs::path& root) {
  uint64_t total = 0;
  (void)sys::WalkTree(root.string(), {}, [&](const sys::WalkEntry& e) {
    if (ctx.Done()) return sys::WalkNext::stop;
    if (e.type != sys::EntryType::dir) total += e.size;
    return sys::WalkNext::into;
  });
  return total;
}

// The entries of `dir` with their sizes and times; empty when it cannot be
// listed.
std::vector<CacheFolder> listFolders(const base::Context& ctx, const fs::path& dir) {
  std::vector<CacheFolder> folders;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    CacheFolder folder;
    folder.path = it->path();
    folder.name = it->path().filename().string();
    folders.push_back(std::move(folder));
  }
  if (ec) return {};
  for (auto& folder : folders) {
    folder.size = treeSize(ctx, folder.path);
    folder.mod_time =
        entryModTime(folder.path.string()).value_or(std::chrono::system_clock::time_point::min());
  }
  return folders;
}

// Removes `folder` unless a job holds a lease on it. It is renamed aside
// first, with the leases locked, so that a job asking for its cache from
// then on finds nothing and starts cold instead of copying into a tree
// that is being removed.
bool removeFolder(const CacheFolder& folder, CacheLeases& leases) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path aside = folder.path;
  aside += ".pruning-" + std::to_string(rng());
  bool detached = leases.DetachUnlessInUse(folder.path.string(), [&] {
    std::error_code ec;
    fs::rename(folder.path, aside, ec);
    return !ec;
  });
  if (!detached) return false;
  if (sys::RemoveAll(aside.string()).ok()) return true;
  // What is left goes back where it was, unless a job has started using
  // the name meanwhile; then a later prune removes the entry left aside.
  leases.DetachUnlessInUse(folder.path.string(), [&] {
    std::error_code ec;
    fs::rename(aside, folder.path, ec);
    return !ec;
  });
  return false;
}

}  // namespace

std::vector<std::string> pruneDir(const base::Context& ctx, const std::string& dir, uint64_t limit,
                                  CacheLeases& leases) {
  std::vector<CacheFolder> folders = listFolders(ctx, dir);
  if (ctx.Done()) return {};  // sizes may be partial
  uint64_t total = 0;
  for (const auto& folder : folders) total += folder.size;
  std::sort(folders.begin(), folders.end(), [](const CacheFolder& a, const CacheFolder& b) {
    if (a.mod_time != b.mod_time) return a.mod_time < b.mod_time;
    return a.name < b.name;
  });
  std::vector<std::string> actions;
  for (const auto& folder : folders) {
    if (total <= limit || ctx.Done()) break;
    if (!removeFolder(folder, leases)) continue;
    // Fixed text: do not reword.
    actions.push_back("cache rm " + folder.name);
    total -= folder.size;
  }
  return actions;
}

}  // namespace vantrel::runner::cache
