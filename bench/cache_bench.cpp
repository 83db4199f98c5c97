// Restoring and saving a build cache of 20,000 files (1 GB in all) against
// `cp -a` of the same tree.
//
//   bench/run cache [--mb N] [--files N] [--rounds N]
//
// The tree has 20,000 files in 400 folders two levels deep, sizes spread
// around 50 KB. "restore" copies the cache into an empty workspace
// (restoreCache), "save" copies a workspace into an empty cache folder
// (saveCache); `cp -a` copies the same tree to the same kind of place.
// Both write through the page cache to the same file system under /tmp.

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

std::vector<std::string> makeTree(const std::string& root, size_t files, size_t total) {
  Rand r(11);
  std::vector<std::string> paths;
  std::string chunk;
  appendText(r, chunk, 1 << 20);
  const size_t mean = total / files;
  for (size_t i = 0; i < files; ++i) {
    std::string rel =
        "d" + std::to_string(i % 20) + "/e" + std::to_string(i % 400) + "/f" + std::to_string(i) + ".o";
    const size_t size = mean / 2 + r.below(mean);
    check(sys::MkdirAll(sys::Dir(sys::JoinPath(root, rel)), 0755), "mkdir");
    std::string data;
    while (data.size() < size)
      data += chunk.substr(r.below(chunk.size() / 2), std::min(size - data.size(), chunk.size() / 2));
    check(sys::WriteFile(sys::JoinPath(root, rel), data, 0644), "write tree");
    paths.push_back(rel);
  }
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  const auto mb = static_cast<size_t>(flag(argc, argv, "--mb", 1000));
  const auto files = static_cast<size_t>(flag(argc, argv, "--files", 20000));
  const int rounds = static_cast<int>(flag(argc, argv, "--rounds", 2));
  sys::TempDir tmp;
  const std::string dir = scratch(tmp, "vantrel-bench-cache-");
  const std::string storage = sys::JoinPath(dir, "storage");
  const std::string cache = runner::cache::cacheDir(storage, kRepo, kKey);
  runner::cache::CacheList job;
  job.CacheKey = kKey;
  job.CachePaths = makeTree(cache, files, mb * 1000 * 1000);
  const std::string work = sys::JoinPath(dir, "work");
  const std::string copy = sys::JoinPath(dir, "copy");
  const double bytes = static_cast<double>(mb) * 1e6;
  std::printf("cache: %zu files, %zu MB, best of %d rounds\n", files, mb, rounds);

  const base::Context ctx = base::Context::Background();
  runner::cache::CacheLeases leases;
  // cp -a copies the tree's content into an existing folder, as restoring
  // fills an existing workspace.
  auto cp = [&](const std::string& from) {
    fresh(copy);
    return timed([&] { runTool({"cp", "-a", from + "/.", copy}); });
  };
  Best restore = alternate(
      rounds,
      [&] {
        fresh(work);
        return timed(
            [&] { check(runner::cache::restoreCache(ctx, leases, storage, kRepo, work, job), "restore"); });
      },
      [&] { return cp(cache); });
  report("restore", bytes, restore);

  // The workspace now holds the tree; saving fills an empty cache.
  const std::string storage2 = sys::JoinPath(dir, "storage2");
  Best save = alternate(
      rounds,
      [&] {
        fresh(storage2);
        return timed(
            [&] { check(runner::cache::saveCache(ctx, leases, storage2, kRepo, work, job), "save"); });
      },
      [&] { return cp(work); });
  report("save", bytes, save);
}
