#pragma once

// The build cache: files a job lists as its cache, kept on the runner host
// between jobs of the same repository and cache key, under
//
//   <storage>/cache/<repository ID>/<key name>/<cache path>
//
// They are copied into the job's workspace after the checkout and copied
// back after the job has succeeded. Only regular files are cached: a
// cache path names a file, never a directory or a pattern. Cache paths
// are relative to the workspace, written with "/", and follow the path
// rule of runner/tree/workpath.h; a path that breaks it is skipped as if the
// file were missing, both when reading and when writing. Links in the
// workspace read as the job's container reads them (kJobWorkspace), so a
// link to a host file is never copied into the cache; every file is
// read, created and replaced through runner/tree/treefile.h.
//
// Jobs of one repository and key may run at the same time: every cache
// file is replaced whole (copyFile), so each reader sees a complete file
// and the last writer's version survives. While they copy, restore and
// save hold a lease on the cache folder in `leases` (CacheLeases, shared
// by every job and clean-up of the service), so the clean-up after another
// job never prunes it under them. Nothing here
// writes to the job log; a file saveCache cannot read, and a cache path
// that names a directory, are named to the caller's callbacks.
// <storage>/cache itself is made private (0700): what jobs cached is
// nobody else's on the host.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "runner/cache/cache_lease.h"
#include "runner/cache/cache_tree.h"

namespace vantrel::runner::cache {

// What a job names of the build cache: its key and its cache paths, in
// list order (the job payload's fields of the same names).
struct CacheList {
  std::string CacheKey;
  std::vector<std::string> CachePaths;
};

// The folder name of a cache key: the key reduced to its characters
// A-Z, a-z, 0-9, ".", "_" and "-" (all others dropped, not replaced);
// "default" when nothing is left or what is left is "." or "..".
std::string cacheKeyName(std::string_view key);

// <storage>/cache/<repo_id in decimal>/<cacheKeyName(key)>.
std::string cacheDir(const std::string& storage, int64_t repo_id, std::string_view key);

// Copies each of the job's cache paths, in list order, from the cache into
// `work_dir` when it is a regular file there. Cache entries that are
// missing, not regular files, or break the path rule on either side are
// skipped silently. Returns the first copy error (the job fails with it),
// or ctx.Err() when `ctx` is done between files. A job without cache
// paths does nothing. With CacheDirs::tree, a cache path that names a
// directory in the cache is restored as a whole tree (runner/cache/cache_tree.h).
base::Error restoreCache(const base::Context& ctx, CacheLeases& leases, const std::string& storage,
                         int64_t repo_id, const std::string& work_dir, const CacheList& job,
                         CacheDirs dirs = CacheDirs::skip);

// Receives a cache path that exists but could not be read, and why.
using UnreadableFunc = std::function<void(std::string_view path, const base::Error& err)>;
// Receives a cache path that names a directory, for which nothing is
// cached.
using DirectoryFunc = std::function<void(std::string_view path)>;

// The reverse after a successful job: copies each cache path that is a
// regular file in `work_dir` into the cache, replacing the cached file
// whole. Missing paths, directories and other non-regular files are
// skipped; cached files the job no longer lists stay. A path that exists
// but cannot be opened (a file of another user, mode 0600) is skipped as
// well and passed to `unreadable` when set. With CacheDirs::tree, a cache
// path that names a directory in `work_dir` replaces its cached tree whole
// (runner/cache/cache_tree.h); an entry in it that cannot be read goes to
// `unreadable` by its path below the workspace. Otherwise a path that
// names a directory (links followed as the container reads them) is
// passed to `directory` when set, once however often the job lists it: a
// job that lists one (node_modules, .ccache) would otherwise never learn
// that nothing of it is kept. The cache folder is created only when there
// is something to save. Errors as restoreCache.
base::Error saveCache(const base::Context& ctx, CacheLeases& leases, const std::string& storage,
                      int64_t repo_id, const std::string& work_dir, const CacheList& job,
                      const UnreadableFunc& unreadable = {}, CacheDirs dirs = CacheDirs::skip,
                      const DirectoryFunc& directory = {});

}  // namespace vantrel::runner::cache
