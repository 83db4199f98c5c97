#include "runner/cache/cache.h"

#include <cerrno>
#include <set>
#include <vector>

#include "runner/cache/cache_copy.h"
#include "runner/cache/cache_lease.h"
#include "runner/tree/treefile.h"
#include "runner/tree/workpath.h"
#include "sys/fd.h"
#include "sys/fs.h"
#include "sys/host.h"

namespace vantrel::runner::cache {

namespace {

bool keyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Staged copies in the cache wait for one sync of the file system before
// they take their names; each holds its open folder, so a batch is kept
// well below the process's descriptor limit.
constexpr size_t kSaveBatch = 128;

// Syncs the staged copies to disk in one go, then renames them into place
// in list order. Returns the first rename error (the rest are dropped).
base::Error commitBatch(const std::string& dir, std::vector<tree::StagedFile>& batch) {
  if (batch.empty()) return base::Error();
  base::Error err;
  // A cached file must be complete after a crash of the host, or a later
  // job would build on an empty one: its data is on disk before its name.
  err = sys::SyncFileSystem(dir);
  for (tree::StagedFile& f : batch) {
    if (!err.ok()) break;
    err = f.Commit();
  }
  batch.clear();
  return err;
}

// <storage>/cache, private to the runner's user, also when an older
// version left it open.
base::Error makeCacheRoot(const std::string& storage) {
  return sys::MakePrivateDir(sys::JoinPath(storage, "cache"));
}

}  // namespace

std::string cacheKeyName(std::string_view key) {
  std::string name;
  for (char c : key) {
    if (keyChar(c)) name += c;
  }
  if (name.empty() || name == "." || name == "..") return "default";
  return name;
}

std::string cacheDir(const std::string& storage, int64_t repo_id, std::string_view key) {
  return sys::JoinPath(sys::JoinPath(sys::JoinPath(storage, "cache"), std::to_string(repo_id)),
                       cacheKeyName(key));
}

base::Error restoreCache(const base::Context& ctx, CacheLeases& leases, const std::string& storage,
                         int64_t repo_id, const std::string& work_dir, const CacheList& job, CacheDirs dirs) {
  if (job.CachePaths.empty()) return base::Error();
  std::string dir = cacheDir(storage, repo_id, job.CacheKey);
  auto lease = leases.Take(dir);
  const bool trees = dirs == CacheDirs::tree && tree::TreeCopySupported();
  for (const std::string& path : job.CachePaths) {
    if (ctx.Done()) return ctx.Err();
    if (trees) {
      auto tree = restoreTree(ctx, dir, work_dir, path);
      if (!tree.ok()) return tree.error();
      if (*tree) continue;
    }
    auto src = tree::OpenRegularInTree(dir, path, tree::kRunnerTree);
    if (!src.ok()) continue;
    // The workspace is thrown away after a crash: no sync.
    auto staged = stageCopy(*src, work_dir, path, tree::kJobWorkspace, tree::Durability::unsynced);
    if (!staged.ok()) {
      if (tree::IsOutsidePath(staged.error())) continue;
      return staged.error();
    }
    if (auto err = staged->Commit(); !err.ok()) return err;
  }
  if (trees) {
    // Old trees this restore may have kept alive go once nobody reads them.
    lease.Release();
    sweepTrees(dir, leases);
  }
  return base::Error();
}

base::Error saveCache(const base::Context& ctx, CacheLeases& leases, const std::string& storage,
                      int64_t repo_id, const std::string& work_dir, const CacheList& job,
                      const UnreadableFunc& unreadable, CacheDirs dirs, const DirectoryFunc& directory) {
  if (job.CachePaths.empty()) return base::Error();
  std::string dir = cacheDir(storage, repo_id, job.CacheKey);
  auto lease = leases.Take(dir);
  std::vector<tree::StagedFile> batch;
  std::set<std::string_view> directories;  // named to `directory` already
  bool made = false;
  // Files before a failing one are saved, as if copied one by one.
  auto fail = [&](base::Error err) {
    if (auto earlier = commitBatch(dir, batch); !earlier.ok()) return earlier;
    return err;
  };
  const bool trees = dirs == CacheDirs::tree && tree::TreeCopySupported();
  bool saved_tree = false;
  for (const std::string& path : job.CachePaths) {
    if (ctx.Done()) return fail(ctx.Err());
    if (trees) {
      auto tree = saveTree(
          ctx, dir, work_dir, path,
          [&](std::string_view rel, const base::Error& err) {
            if (unreadable) unreadable(sys::JoinPath(path, rel), err);
          },
          [&] { return makeCacheRoot(storage); });
      if (!tree.ok()) return fail(tree.error());
      if (*tree) {
        saved_tree = true;
        continue;
      }
    }
    auto src = tree::OpenRegularInTree(work_dir, path, tree::kJobWorkspace);
    if (!src.ok()) {
      const base::Error& err = src.error();
      bool absent = sys::IsNotExist(err) || tree::IsNotRegularFile(err) || tree::IsOutsidePath(err);
      if (!absent && unreadable) unreadable(path, err);
      if (tree::IsDirectoryNotFile(err) && directory && directories.insert(path).second) directory(path);
      continue;
    }
    if (!made) {
      if (auto err = makeCacheRoot(storage); !err.ok()) return fail(err);
      if (auto err = sys::MkdirAll(dir, 0755); !err.ok()) return fail(err);
      made = true;
    }
    auto staged = stageCopy(*src, dir, path, tree::kRunnerTree, tree::Durability::unsynced);
    if (!staged.ok()) {
      if (tree::IsOutsidePath(staged.error())) continue;
      return fail(staged.error());
    }
    batch.push_back(std::move(staged).value());
    if (batch.size() == kSaveBatch) {
      if (auto err = commitBatch(dir, batch); !err.ok()) return err;
    }
  }
  base::Error err = commitBatch(dir, batch);
  if (saved_tree) {
    // The trees this save replaced go once no other job reads them.
    lease.Release();
    sweepTrees(dir, leases);
  }
  return err;
}

}  // namespace vantrel::runner::cache
