// runner/tree/treecopy.h on POSIX systems: a pool of threads copies one tree,
// every operation relative to an open directory (openat and its kin),
// none following a link.
//
// The work is a shared list of tasks of two kinds: a directory to list
// (by its path, or with its pair of directories already open) and a batch
// of files and links of one listed directory (sharing that directory's
// open pair). Batches go first, and directories are taken last in, first
// out, so the directories that are open at any time are those the
// threads are working in plus a fixed number waiting; a directory beyond
// that number waits by its path and is opened again from the roots, one
// element at a time, when its turn comes.

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/mutex.h"
#include "runner/tree/treecopy.h"
#include "runner/tree/treefile_internal.h"
#include "sys/fd.h"
#include "sys/file.h"
#include "sys/fs.h"

namespace vantrel::runner::tree {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Files and links of one directory per batch.
constexpr size_t kBatch = 64;
// Directories that wait with their pair open; beyond this they wait by path.
constexpr int kOpenWaiting = 8;
constexpr int kMaxThreads = 8;

std::string joinRel(const std::string& a, std::string_view b) {
  if (a.empty() || a == ".") return std::string(b);
  std::string out = a;
  out += '/';
  out += b;
  return out;
}

bool unreadable(int e) { return e == EACCES || e == EPERM; }
bool gone(int e) { return e == ENOENT || e == ENOTDIR; }

sys::UniqueFd dupDir(int fd) { return sys::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// Opens the directory `rel` below the open directory `base`, one element
// at a time, never following a link. With `make`, missing directories are
// made (0755 less the umask).
base::Result<sys::UniqueFd> openBelow(int base, const std::string& rel, const std::string& shown, bool make) {
  sys::UniqueFd cur = dupDir(base);
  if (!cur.valid()) return sys::OsError("open", shown, errno);
  for (const std::string& elem : treefile_internal::PathElements(rel)) {
    if (make && ::mkdirat(cur.get(), elem.c_str(), 0755) != 0 && errno != EEXIST) {
      return sys::OsError("mkdir", sys::JoinPath(shown, rel), errno);
    }
    sys::UniqueFd next(::openat(cur.get(), elem.c_str(), kDirFlags));
    if (!next.valid()) return sys::OsError("open", sys::JoinPath(shown, rel), errno);
    cur = std::move(next);
  }
  return cur;
}

base::Result<sys::UniqueFd> openRoot(const std::string& root) {
  if (auto err = sys::RefuseNul("open", root); !err.ok()) return err;
  sys::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return sys::OsError("open", root, errno);
  return fd;
}

// Makes the directory `name` in `parent` and opens it; merging, a
// directory standing there is reused and a file or link there replaced.
// Its mode becomes `mode`'s permission bits with the owner's rwx added.
base::Result<sys::UniqueFd> makeDirAt(int parent, const std::string& name, mode_t mode, TreeDest dest,
                                      const std::string& shown) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0) {
    int e = errno;
    if (e != EEXIST || dest != TreeDest::merge) return sys::OsError("mkdir", shown, e);
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return sys::OsError("stat", shown, errno);
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(parent, name.c_str(), 0) != 0) return sys::OsError("remove", shown, errno);
      if (::mkdirat(parent, name.c_str(), 0700) != 0) return sys::OsError("mkdir", shown, errno);
    }
  }
  sys::UniqueFd fd(::openat(parent, name.c_str(), kDirFlags));
  if (!fd.valid()) return sys::OsError("open", shown, errno);
  if (::fchmod(fd.get(), (mode & 0777) | 0700) != 0) return sys::OsError("chmod", shown, errno);
  return fd;
}

// A directory of the source and its copy, both open.
struct DirPair {
  sys::UniqueFd src, dst;
  std::string rel;  // below the source directory, for messages
};

struct Entry {
  std::string name;
  unsigned char type;  // DT_REG, DT_LNK, DT_DIR or DT_UNKNOWN
};

struct Task {
  std::shared_ptr<DirPair> dir;
  std::string rel;             // a directory to list (`dir` set when it is open already)
  std::vector<Entry> entries;  // a batch of `dir`'s files and links
  bool batch = false;

  static Task List(std::string rel) {
    Task t;
    t.rel = std::move(rel);
    return t;
  }
  static Task Batch(std::shared_ptr<DirPair> dir, std::vector<Entry> entries) {
    Task t;
    t.dir = std::move(dir);
    t.entries = std::move(entries);
    t.batch = true;
    return t;
  }
};

class TreeCopier {
 public:
  TreeCopier(const base::Context& ctx, const TreeCopyOptions& options, std::string src_shown,
             std::string dst_shown, sys::UniqueFd src_root, sys::UniqueFd dst_root)
      : ctx_(ctx),
        options_(options),
        src_shown_(std::move(src_shown)),
        dst_shown_(std::move(dst_shown)),
        src_root_(std::move(src_root)),
        dst_root_(std::move(dst_root)) {}

  base::Result<TreeCopyStats> Run() {
    {
      base::MutexLock lock(mu_);
      dirs_.push_back(Task::List("."));
    }
    int n = options_.threads;
    if (n <= 0) n = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxThreads);
    std::vector<std::thread> threads;
    try {
      for (int i = 1; i < n; ++i) threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // No more threads to be had: the copy goes on with those it has.
    }
    work();
    for (auto& t : threads) t.join();
    base::MutexLock lock(mu_);
    if (!err_.ok()) return err_;
    if (ctx_.Done()) return ctx_.Err();
    TreeCopyStats stats;
    stats.files = files_;
    stats.dirs = dirs_made_;
    stats.links = links_;
    stats.bytes = bytes_;
    return stats;
  }

 private:
  void work() {
    base::MutexLock lock(mu_);
    for (;;) {
      while (err_.ok() && !ctx_.Done() && batches_.empty() && dirs_.empty() && active_ > 0) cv_.wait(lock);
      if (!err_.ok() || ctx_.Done()) break;
      Task task;
      if (!batches_.empty()) {
        task = std::move(batches_.back());
        batches_.pop_back();
      } else if (!dirs_.empty()) {
        task = std::move(dirs_.back());
        dirs_.pop_back();
        if (task.dir) --open_waiting_;
      } else {
        break;  // nothing queued and nobody working: done
      }
      ++active_;
      lock.unlock();
      base::Error err = task.batch ? copyBatch(task) : listDir(task);
      lock.lock();
      --active_;
      if (!err.ok() && err_.ok()) err_ = err;
      cv_.notify_all();
    }
    cv_.notify_all();
  }

  void skipped(const std::string& rel, const base::Error& err) {
    if (!options_.unreadable) return;
    base::MutexLock lock(skip_mu_);
    options_.unreadable(rel, err);
  }

  std::string srcShown(const std::string& rel) const { return sys::JoinPath(src_shown_, rel); }
  std::string dstShown(const std::string& rel) const { return sys::JoinPath(dst_shown_, rel); }

  // Opens a waiting directory's pair again from the roots.
  base::Error reopen(Task& task) {
    if (task.dir) return base::Error();
    auto pair = std::make_shared<DirPair>();
    pair->rel = task.rel;
    auto src = openBelow(src_root_.get(), task.rel, src_shown_, false);
    if (!src.ok()) return src.error();
    auto dst = openBelow(dst_root_.get(), task.rel, dst_shown_, false);
    if (!dst.ok()) return dst.error();
    pair->src = std::move(src).value();
    pair->dst = std::move(dst).value();
    task.dir = std::move(pair);
    return base::Error();
  }

  base::Error listDir(Task& task) {
    if (auto err = reopen(task); !err.ok()) return err;
    std::shared_ptr<DirPair> dir = task.dir;
    // The listing reads its own descriptor (fdopendir takes it over), so
    // that the pair's stays free for the batches' openat calls.
    int listing = ::openat(dir->src.get(), ".", kDirFlags);
    if (listing < 0) return sys::OsError("open", srcShown(dir->rel), errno);
    DIR* d = ::fdopendir(listing);
    if (d == nullptr) {
      int e = errno;
      sys::UniqueFd closing(listing);
      return sys::OsError("open", srcShown(dir->rel), e);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> owned(d, ::closedir);
    std::vector<Entry> batch;
    auto flush = [&] {
      if (batch.empty()) return;
      base::MutexLock lock(mu_);
      batches_.push_back(Task::Batch(dir, std::move(batch)));
      batch.clear();
      cv_.notify_one();
    };
    for (;;) {
      if (ctx_.Done()) return ctx_.Err();
      errno = 0;
      dirent* e = ::readdir(d);
      if (e == nullptr) {
        if (errno != 0) return sys::OsError("read", srcShown(dir->rel), errno);
        break;
      }
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dir->src.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : 0;
      }
      if (type == DT_DIR) {
        if (auto err = enterSubdir(*dir, std::string(name)); !err.ok()) return err;
      } else if (type == DT_REG || type == DT_LNK) {
        batch.push_back(Entry{std::string(name), type});
        if (batch.size() == kBatch) flush();
      }
    }
    flush();
    return base::Error();
  }

  // Opens the source entry `name` of `dir` with `flags`. An entry that
  // is gone, or became a link, since the listing is left out (an invalid
  // descriptor, no error); one the runner may not read is named to the
  // caller's callback and left out the same way.
  base::Result<sys::UniqueFd> openSource(int dir, const std::string& name, const std::string& rel,
                                         int flags) {
    sys::UniqueFd src(::openat(dir, name.c_str(), flags));
    if (src.valid()) return src;
    int e = errno;
    if (gone(e) || e == ELOOP) return sys::UniqueFd();
    if (unreadable(e)) {
      skipped(rel, sys::OsError("open", srcShown(rel), e));
      return sys::UniqueFd();
    }
    return sys::OsError("open", srcShown(rel), e);
  }

  // Makes the copy of the subdirectory `name` and queues it for listing.
  base::Error enterSubdir(const DirPair& parent, const std::string& name) {
    std::string rel = joinRel(parent.rel, name);
    auto opened = openSource(parent.src.get(), name, rel, kDirFlags);
    if (!opened.ok()) return opened.error();
    sys::UniqueFd src = std::move(opened).value();
    if (!src.valid()) return base::Error();
    struct stat st {};
    if (::fstat(src.get(), &st) != 0) return sys::OsError("stat", srcShown(rel), errno);
    auto dst = makeDirAt(parent.dst.get(), name, st.st_mode, options_.dest, dstShown(rel));
    if (!dst.ok()) return dst.error();
    Task task = Task::List(rel);
    base::MutexLock lock(mu_);
    ++dirs_made_;
    if (open_waiting_ < kOpenWaiting) {
      auto pair = std::make_shared<DirPair>();
      pair->src = std::move(src);
      pair->dst = std::move(dst).value();
      pair->rel = rel;
      task.dir = std::move(pair);
      ++open_waiting_;
    }
    dirs_.push_back(std::move(task));
    cv_.notify_one();
    return base::Error();
  }

  // Merging: what stands at a file's or link's name goes first, unless it
  // is a directory (then the entry is skipped: false).
  base::Result<bool> clearName(int dir, const std::string& name, const std::string& shown) {
    if (options_.dest != TreeDest::merge) return true;
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    int e = errno;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return false;
    return sys::OsError("remove", shown, e);
  }

  base::Error copyBatch(const Task& task) {
    const DirPair& dir = *task.dir;
    for (const Entry& e : task.entries) {
      if (ctx_.Done()) return ctx_.Err();
      std::string rel = joinRel(dir.rel, e.name);
      base::Error err = e.type == DT_LNK ? copyLink(dir, e.name, rel) : copyFile(dir, e.name, rel);
      if (!err.ok()) return err;
    }
    return base::Error();
  }

  base::Error copyLink(const DirPair& dir, const std::string& name, const std::string& rel) {
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlinkat(dir.src.get(), name.c_str(), target.data(), target.size());
    if (n < 0) {
      int e = errno;
      if (gone(e) || e == EINVAL) return base::Error();  // gone, or no longer a link
      return sys::OsError("readlink", srcShown(rel), e);
    }
    target.resize(static_cast<size_t>(n));
    auto clear = clearName(dir.dst.get(), name, dstShown(rel));
    if (!clear.ok()) return clear.error();
    if (!*clear) return base::Error();
    if (::symlinkat(target.c_str(), dir.dst.get(), name.c_str()) != 0)
      return sys::OsError("symlink", dstShown(rel), errno);
    base::MutexLock lock(mu_);
    ++links_;
    return base::Error();
  }

  base::Error copyFile(const DirPair& dir, const std::string& name, const std::string& rel) {
    // Not blocking and not following a link: a pipe or a link swapped in
    // since the listing is never opened.
    auto opened = openSource(dir.src.get(), name, rel, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (!opened.ok()) return opened.error();
    sys::UniqueFd src = std::move(opened).value();
    if (!src.valid()) return base::Error();
    struct stat st {};
    if (::fstat(src.get(), &st) != 0) return sys::OsError("stat", srcShown(rel), errno);
    if (!S_ISREG(st.st_mode)) return base::Error();
    const std::string shown = dstShown(rel);
    auto clear = clearName(dir.dst.get(), name, shown);
    if (!clear.ok()) return clear.error();
    if (!*clear) return base::Error();
    sys::UniqueFd dst(
        ::openat(dir.dst.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!dst.valid()) return sys::OsError("create", shown, errno);
    if (auto err = copyData(src.get(), dst.get(), st, rel, shown); !err.ok()) return err;
    if (::fchmod(dst.get(), st.st_mode & 0777) != 0) return sys::OsError("chmod", shown, errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(dst.get(), times) != 0) return sys::OsError("utimes", shown, errno);
    if (dst.Close() != 0) return sys::OsError("close", shown, errno);
    base::MutexLock lock(mu_);
    ++files_;
    bytes_ += static_cast<uint64_t>(st.st_size);
    return base::Error();
  }

  base::Error copyData(int from, int to, const struct stat& st, const std::string& rel,
                       const std::string& shown) {
    if (st.st_size == 0) return base::Error();
#if defined(FICLONE)
    // A reflink shares the data's extents: no byte is copied.
    if (try_clone_.load(std::memory_order_relaxed)) {
      if (::ioctl(to, FICLONE, from) == 0) return base::Error();
      int e = errno;
      if (e == EOPNOTSUPP || e == EXDEV || e == EINVAL || e == ENOTTY || e == ENOSYS)
        try_clone_.store(false, std::memory_order_relaxed);
    }
#endif
    return sys::CopyToEnd(from, srcShown(rel), to, shown);
  }

  const base::Context& ctx_;
  const TreeCopyOptions& options_;
  const std::string src_shown_, dst_shown_;
  const sys::UniqueFd src_root_, dst_root_;
  std::atomic<bool> try_clone_{true};

  base::Mutex mu_;
  base::CondVar cv_;
  std::vector<Task> dirs_ GUARDED_BY(mu_);
  std::vector<Task> batches_ GUARDED_BY(mu_);
  int active_ GUARDED_BY(mu_) = 0;
  int open_waiting_ GUARDED_BY(mu_) = 0;
  base::Error err_ GUARDED_BY(mu_);
  uint64_t files_ GUARDED_BY(mu_) = 0;
  uint64_t dirs_made_ GUARDED_BY(mu_) = 0;
  uint64_t links_ GUARDED_BY(mu_) = 0;
  uint64_t bytes_ GUARDED_BY(mu_) = 0;
  base::Mutex skip_mu_;
};

}  // namespace

bool TreeCopySupported() { return true; }

base::Result<TreeCopyStats> CopyTree(const base::Context& ctx, const std::string& src_root,
                                     const std::string& src_rel, const std::string& dst_root,
                                     const std::string& dst_rel, const TreeCopyOptions& options) {
  if (dst_rel.empty() || dst_rel == ".")
    return base::Errorf("copy tree into %s: no directory named", dst_root);
  auto src_base = openRoot(src_root);
  if (!src_base.ok()) return src_base.error();
  auto src = openBelow(src_base->get(), src_rel, src_root, false);
  if (!src.ok()) return src.error();
  struct stat st {};
  const std::string src_shown = sys::JoinPath(src_root, src_rel);
  if (::fstat(src->get(), &st) != 0) return sys::OsError("stat", src_shown, errno);

  auto dst_base = openRoot(dst_root);
  if (!dst_base.ok()) return dst_base.error();
  auto [parent_rel, name] = treefile_internal::SplitLast(dst_rel);
  auto parent = openBelow(dst_base->get(), parent_rel, dst_root, true);
  if (!parent.ok()) return parent.error();
  const std::string dst_shown = sys::JoinPath(dst_root, dst_rel);
  auto dst = makeDirAt(parent->get(), name, st.st_mode, options.dest, dst_shown);
  if (!dst.ok()) return dst.error();

  TreeCopier copier(ctx, options, src_shown, dst_shown, std::move(src).value(), std::move(dst).value());
  return copier.Run();
}

base::Result<bool> SwapInTree(const std::string& root, const std::string& from_rel,
                              const std::string& to_rel) {
  auto base = openRoot(root);
  if (!base.ok()) return base.error();
  auto [from_parent, from_name] = treefile_internal::SplitLast(from_rel);
  auto [to_parent, to_name] = treefile_internal::SplitLast(to_rel);
  auto from_dir = openBelow(base->get(), from_parent, root, false);
  if (!from_dir.ok()) return from_dir.error();
  auto to_dir = openBelow(base->get(), to_parent, root, true);
  if (!to_dir.ok()) return to_dir.error();
  const std::string shown = sys::JoinPath(root, to_rel);
  // Nothing there yet: a plain move, which fails rather than replace what
  // another job moved there meanwhile; then the two are exchanged.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (::renameat2(from_dir->get(), from_name.c_str(), to_dir->get(), to_name.c_str(), RENAME_NOREPLACE) ==
        0)
      return false;
    if (errno != EEXIST) return sys::OsError("rename", shown, errno);
    if (::renameat2(from_dir->get(), from_name.c_str(), to_dir->get(), to_name.c_str(), RENAME_EXCHANGE) == 0)
      return true;
    if (errno != ENOENT) return sys::OsError("rename", shown, errno);
  }
  return sys::OsError("rename", shown, EBUSY);
}

}  // namespace vantrel::runner::tree
