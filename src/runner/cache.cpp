#include "runner/cache.h"

#include <sys/stat.h>

#include "base/fs.h"
#include "runner/cache_copy.h"
#include "runner/workpath.h"

namespace vantrel::runner {

namespace {

bool keyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// The regular file that `path` names under `dir`, links followed; empty
// when it is missing, not a regular file, or breaks the path rule.
std::string regularFileInside(const std::string& dir, const std::string& path) {
  auto file = ResolveInside(dir, path);
  if (!file.ok()) return "";
  struct stat info {};
  if (::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
  return std::move(file).value();
}

// Copies `src` to `path` under `dir`. A destination that breaks the path
// rule is skipped; a failure to check it is an error.
base::Error copyInto(const std::string& src, const std::string& dir, const std::string& path) {
  auto dst = ResolveForWrite(dir, path);
  if (!dst.ok()) return IsOutsidePath(dst.error()) ? base::Error() : dst.error();
  return copyFile(src, *dst);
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
  for (const std::string& path : job.CachePaths) {
    if (ctx.Done()) return ctx.Err();
    std::string src = regularFileInside(dir, path);
    if (src.empty()) continue;
    if (auto err = copyInto(src, work_dir, path)) return err;
  }
  return base::Error();
}

base::Error saveCache(const base::Context& ctx, const std::string& storage, int64_t repo_id,
                      const std::string& work_dir, const Job& job) {
  if (job.CachePaths.empty()) return base::Error();
  std::string dir = cacheDir(storage, repo_id, job.CacheKey);
  for (const std::string& path : job.CachePaths) {
    if (ctx.Done()) return ctx.Err();
    std::string src = regularFileInside(work_dir, path);
    if (src.empty()) continue;
    if (auto err = base::MkdirAll(dir, 0755)) return err;
    if (auto err = copyInto(src, dir, path)) return err;
  }
  return base::Error();
}

}  // namespace vantrel::runner
