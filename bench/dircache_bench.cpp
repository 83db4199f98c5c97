// Restoring and saving a directory cache (cache_directories on) of 20,000
// files and 200 MB against `cp -a` of the same tree.
//
//   bench/run dircache [--mb N] [--files N] [--rounds N]
//
// The tree is one cache path, "deps", shaped like node_modules: 1,000
// folders three levels deep, sizes spread around 10 KB, and one link per
// folder. "restore" copies the cached tree into an empty workspace
// (restoreCache), "save" copies the workspace's tree into the cache,
// replacing a tree that is there (saveCache: a fresh staging folder, one
// sync, the exchange, the old tree removed); `cp -a` copies the same tree
// to a fresh place beside it. Both write through the page cache to the
// same file system under /tmp; save's one sync is part of its time.

#include <string>
#include <vector>

#include "inproc.h"
#include "runner/cache/cache.h"
#include "sys/fs.h"

using namespace vantrel;
using namespace vantrel::bench;

namespace {

constexpr int64_t kRepo = 7;
constexpr char kKey[] = "deps";

void makeTree(const std::string& root, size_t files, size_t total) {
  Rand r(5);
  std::string chunk;
  appendText(r, chunk, 1 << 20);
  const size_t mean = total / files;
  const size_t folders = std::max<size_t>(1, files / 20);
  for (size_t i = 0; i < files; ++i) {
    const size_t f = i % folders;
    std::string folder =
        "p" + std::to_string(f % 10) + "/q" + std::to_string(f % 100) + "/r" + std::to_string(f);
    std::string rel = folder + "/f" + std::to_string(i) + ".js";
    const size_t size = mean / 2 + r.below(mean);
    const std::string path = sys::JoinPath(root, rel);
    if (i < folders) {
      check(sys::MkdirAll(sys::Dir(path), 0755), "mkdir");
      runTool({"ln", "-s", "f" + std::to_string(i) + ".js", sys::JoinPath(sys::Dir(path), "index.js")});
    }
    std::string data;
    while (data.size() < size)
      data += chunk.substr(r.below(chunk.size() / 2), std::min(size - data.size(), chunk.size() / 2));
    check(sys::WriteFile(path, data, 0644), "write tree");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto mb = static_cast<size_t>(flag(argc, argv, "--mb", 200));
  const auto files = static_cast<size_t>(flag(argc, argv, "--files", 20000));
  const int rounds = static_cast<int>(flag(argc, argv, "--rounds", 3));
  sys::TempDir tmp;
  const std::string dir = scratch(tmp, "vantrel-bench-dircache-");
  const std::string storage = sys::JoinPath(dir, "storage");
  const std::string cache = runner::cache::cacheDir(storage, kRepo, kKey);
  std::printf("directory cache: %zu files, %zu MB, best of %d rounds\n", files, mb, rounds);
  std::fflush(stdout);
  makeTree(sys::JoinPath(cache, "deps"), files, mb * 1000 * 1000);
  runner::cache::CacheList job;
  job.CacheKey = kKey;
  job.CachePaths = {"deps"};
  const std::string work = sys::JoinPath(dir, "work");
  const std::string copy = sys::JoinPath(dir, "copy");
  const double bytes = static_cast<double>(mb) * 1e6;
  const base::Context ctx = base::Context::Background();
  runner::cache::CacheLeases leases;
  const auto trees = runner::cache::CacheDirs::tree;

  // cp -a makes the tree afresh, as a restore does in a new workspace.
  auto cp = [&](const std::string& from) {
    fresh(copy);
    return timed([&] { runTool({"cp", "-a", from, sys::JoinPath(copy, "deps")}); });
  };
  Best restore = alternate(
      rounds,
      [&] {
        fresh(work);
        return timed([&] {
          check(runner::cache::restoreCache(ctx, leases, storage, kRepo, work, job, trees), "restore");
        });
      },
      [&] { return cp(sys::JoinPath(cache, "deps")); });
  report("restore", bytes, restore);

  // The workspace now holds the tree; each save replaces the cached one.
  Best save = alternate(
      rounds,
      [&] {
        return timed([&] {
          check(runner::cache::saveCache(ctx, leases, storage, kRepo, work, job, {}, trees), "save");
        });
      },
      [&] { return cp(sys::JoinPath(work, "deps")); });
  report("save", bytes, save);
}
