#include "runner/cache.h"

#include "base/fs.h"
#include "runner/cache_copy.h"
#include "runner/treefile.h"
#include "runner/workpath.h"
#include "runnercfg/cache_lease.h"

namespace vantrel::runner {

namespace {

bool keyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Copies the file `path` names in `from` to the same path in `to`, each
// tree's links read as its own view reads them. A source that is missing,
// not a regular file or breaks the path rule, and a destination that
// breaks the rule, are skipped; other failures are errors.
base::Error copyBetween(const std::string& from, TreeView from_view, const std::string& to, TreeView to_view,
                        const std::string& path) {
  auto src = OpenRegularInTree(from, path, from_view);
  if (!src.ok()) return base::Error();
  if (auto err = copyFile(*src, to, path, to_view)) return IsOutsidePath(err) ? base::Error() : err;
  return base::Error();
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
  return base::JoinPath(base::JoinPath(base::JoinPath(storage, "cache"), std::to_string(repo_id)),
                        cacheKeyName(key));
}

base::Error restoreCache(const base::Context& ctx, const std::string& storage, int64_t repo_id,
                         const std::string& work_dir, const Job& job) {
  if (job.CachePaths.empty()) return base::Error();
  std::string dir = cacheDir(storage, repo_id, job.CacheKey);
  auto lease = runnercfg::CacheLeases::Process().Take(dir);
  for (const std::string& path : job.CachePaths) {
    if (ctx.Done()) return ctx.Err();
    if (auto err = copyBetween(dir, kRunnerTree, work_dir, kJobWorkspace, path)) return err;
  }
  return base::Error();
}

base::Error saveCache(const base::Context& ctx, const std::string& storage, int64_t repo_id,
                      const std::string& work_dir, const Job& job) {
  if (job.CachePaths.empty()) return base::Error();
  std::string dir = cacheDir(storage, repo_id, job.CacheKey);
  auto lease = runnercfg::CacheLeases::Process().Take(dir);
  for (const std::string& path : job.CachePaths) {
    if (ctx.Done()) return ctx.Err();
    auto src = OpenRegularInTree(work_dir, path, kJobWorkspace);
    if (!src.ok()) continue;
    if (auto err = base::MkdirAll(dir, 0755)) return err;
    if (auto err = copyFile(*src, dir, path, kRunnerTree)) {
      if (!IsOutsidePath(err)) return err;
    }
  }
  return base::Error();
}

}  // namespace vantrel::runner
