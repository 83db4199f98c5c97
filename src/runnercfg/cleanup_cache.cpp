#include "runnercfg/cleanup_cache.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>

#include "runnercfg/cleanup_entry.h"
#include "sys/fs.h"

namespace vantrel::runnercfg {

namespace {

namespace fs = std::filesystem;

// One entry of the cache root while pruning.
struct CacheFolder {
  fs::path path;
  std::string name;
  uint64_t size = 0;
  std::chrono::system_clock::time_point mod_time;  // min() when unreadable
};

// The size of a non-directory as it is on disk, without following a
// symbolic link (whose size is the length of its target).
uint64_t ownSize(const fs::path& path, fs::file_status status) {
  std::error_code ec;
  if (fs::is_regular_file(status)) {
    uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
  }
  if (fs::is_symlink(status)) {
    fs::path target = fs::read_symlink(path, ec);
    return ec ? 0 : target.native().size();
  }
  return 0;
}

// The summed size of everything below `root` that is not a directory.
// Unreadable parts are left out; symbolic links are not followed.
uint64_t treeSize(const base::Context& ctx, const fs::path& root) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(root, ec);
  if (ec) return 0;
  if (!fs::is_directory(status)) return ownSize(root, status);
  uint64_t total = 0;
  std::vector<fs::path> pending{root};
  while (!pending.empty() && !ctx.Done()) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code entry_ec;
      fs::file_status entry_status = it->symlink_status(entry_ec);
      if (entry_ec) continue;
      if (fs::is_directory(entry_status)) {
        pending.push_back(it->path());
      } else {
        total += ownSize(it->path(), entry_status);
      }
    }
    ec.clear();
  }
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
    actions.push_back("cache rm " + folder.name);
    total -= folder.size;
  }
  return actions;
}

}  // namespace vantrel::runnercfg
