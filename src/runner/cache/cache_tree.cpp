#include "runner/cache/cache_tree.h"

#include <vector>

#include "runner/tree/workpath.h"
#include "sys/crypto.h"
#include "sys/file.h"
#include "sys/fs.h"
#include "sys/host.h"

namespace vantrel::runner::cache {

namespace {

// The last element of the cache folder's path: the key's name.
std::string lastElement(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  auto slash = p.find_last_of("/\\");
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The names, after the key's, of a tree being staged or set aside by a
// save, and of one that no job reads any more. "~" is no character of a
// key's name.
constexpr std::string_view kStaged = "~tree-";
constexpr std::string_view kGone = "~gone-";

std::string randomPart() {
  static constexpr char kDigits[] = "0123456789abcdef";
  unsigned char bytes[8] = {};
  (void)sys::RandomBytes(bytes, sizeof bytes);  // on failure the exclusive mkdir still holds
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Whether `rel` below `root` (clean, link-free) is a directory.
bool isDir(const std::string& root, const std::string& rel) {
  auto type = sys::TypeOf(sys::JoinPath(root, rel));
  return type.ok() && *type == sys::EntryType::dir;
}

}  // namespace

base::Result<bool> restoreTree(const base::Context& ctx, const std::string& dir, const std::string& work_dir,
                               std::string_view path) {
  auto src = tree::ResolveInTree(dir, path, tree::kRunnerTree, tree::FinalLink::follow);
  if (!src.ok() || *src == "." || !isDir(dir, *src)) return false;
  auto dst = tree::ResolveInTree(work_dir, path, tree::kJobWorkspace, tree::FinalLink::keep);
  if (!dst.ok()) {
    if (tree::IsOutsidePath(dst.error())) return true;
    return dst.error();
  }
  tree::TreeCopyOptions options;
  options.dest = tree::TreeDest::merge;
  auto copied = tree::CopyTree(ctx, dir, *src, work_dir, *dst, options);
  if (!copied.ok()) return copied.error();
  return true;
}

base::Result<bool> saveTree(const base::Context& ctx, const std::string& dir, const std::string& work_dir,
                            std::string_view path, const tree::TreeSkipFunc& unreadable,
                            const std::function<base::Error()>& make_root) {
  auto src = tree::ResolveInTree(work_dir, path, tree::kJobWorkspace, tree::FinalLink::follow);
  if (!src.ok() || *src == "." || !isDir(work_dir, *src)) return false;
  if (auto err = make_root(); !err.ok()) return err;
  if (auto err = sys::MkdirAll(dir, 0755); !err.ok()) return err;
  auto dst = tree::ResolveInTree(dir, path, tree::kRunnerTree, tree::FinalLink::keep);
  if (!dst.ok()) {
    if (tree::IsOutsidePath(dst.error())) return true;
    return dst.error();
  }
  const std::string repo = sys::Dir(dir);
  const std::string key = lastElement(dir);
  const std::string stage = key + std::string(kStaged) + randomPart();
  const std::string stage_path = sys::JoinPath(repo, stage);
  tree::TreeCopyOptions options;
  options.unreadable = unreadable;
  auto copied = tree::CopyTree(ctx, work_dir, *src, repo, stage, options);
  base::Error err = copied.ok() ? base::Error() : copied.error();
  // One sync for the whole tree: after a crash of the host the tree that
  // took the name is complete, or the name still holds the old one.
  if (err.ok()) err = sys::SyncFileSystem(repo);
  if (err.ok()) {
    // What stood there stays at the staging name until no restore can
    // still be reading it (sweepTrees).
    auto swapped = tree::SwapInTree(repo, stage, key + "/" + *dst);
    if (swapped.ok()) return true;
    err = swapped.error();
  }
  (void)sys::RemoveAll(stage_path);
  return err;
}

void sweepTrees(const std::string& dir, runner::cache::CacheLeases& leases) {
  const std::string repo = sys::Dir(dir);
  const std::string key = lastElement(dir);
  const std::string staged = key + std::string(kStaged);
  // Renamed aside with the leases locked: no job can begin to use the
  // cache folder meanwhile, and a save that begins afterwards stages under
  // a new name, which this sweep does not touch.
  leases.DetachUnlessInUse(dir, [&] {
    auto entries = sys::ListDir(repo);
    if (!entries.ok()) return false;
    for (const sys::DirEntry& e : *entries) {
      if (!e.name.starts_with(staged)) continue;
      (void)sys::Rename(sys::JoinPath(repo, e.name),
                        sys::JoinPath(repo, key + std::string(kGone) + randomPart()));
    }
    return true;
  });
}

void removeOldTrees(const base::Context& ctx, const std::string& storage, int64_t repo_id) {
  const std::string repo_dir = sys::JoinPath(sys::JoinPath(storage, "cache"), std::to_string(repo_id));
  auto entries = sys::ListDir(repo_dir);
  if (!entries.ok()) return;
  for (const sys::DirEntry& e : *entries) {
    if (ctx.Done()) return;
    // Nobody reaches a tree once it bears this name (sweepTrees).
    if (e.name.find(kGone) != std::string::npos) (void)sys::RemoveAll(sys::JoinPath(repo_dir, e.name));
  }
}

}  // namespace vantrel::runner::cache
