#include "sys/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sys/file.h"
#include "sys/fs.h"
#include "testutil/platform.h"
#include "testutil/temp_dir.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#endif

namespace vantrel::sys {
namespace {

using base::Error;

// What a walk saw: each entry's path below the root ("" for the root,
// "/" as the separator) with its type letter and depth.
struct Seen {
  std::map<std::string, std::string> entries;  // path -> "d0", "f1", "l2", ...
  std::map<std::string, uint64_t> sizes;       // files only
};

std::string below(const std::string& root, std::string_view path) {
  std::string rel(path.substr(std::min(path.size(), root.size())));
  std::replace(rel.begin(), rel.end(), '\\', '/');
  if (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  return rel;
}

char letter(EntryType t) {
  switch (t) {
    case EntryType::dir:
      return 'd';
    case EntryType::file:
      return 'f';
    case EntryType::link:
      return 'l';
    default:
      return 'o';
  }
}

Seen walkAll(const std::string& root, const WalkOptions& options = {}) {
  Seen seen;
  Error err = WalkTree(root, options, [&](const WalkEntry& e) {
    std::string rel = below(root, e.path);
    seen.entries[rel] = std::string(1, letter(e.type)) + std::to_string(e.depth) + (e.listable ? "" : "!");
    if (e.type == EntryType::file) seen.sizes[rel] = e.size;
    return WalkNext::into;
  });
  EXPECT_TRUE(err.ok()) << err.Message();
  return seen;
}

void write(const std::string& path, size_t n) {
  ASSERT_TRUE(WriteFile(path, std::string(n, 'x'), 0644).ok());
}

// Every entry once, each directory before what it holds, with its depth
// and a file's size; what the visitor passes over stays unseen, and a
// stop ends the walk at once.
TEST(WalkTest, VisitsEveryEntryOnceWithDepthAndSize) {
  testutil::TempDir tmp("vantrel-walk-");
  const std::string root = tmp / "t";
  ASSERT_TRUE(MkdirAll(root + "/a/b/c", 0755).ok());
  ASSERT_TRUE(MkdirAll(root + "/e", 0755).ok());
  write(root + "/a/one", 1);
  write(root + "/a/b/c/three", 300);
  write(root + "/top", 7);

  Seen seen = walkAll(root);
  EXPECT_EQ(seen.entries, (std::map<std::string, std::string>{{"", "d0"},
                                                              {"a", "d1"},
                                                              {"a/one", "f2"},
                                                              {"a/b", "d2"},
                                                              {"a/b/c", "d3"},
                                                              {"a/b/c/three", "f4"},
                                                              {"e", "d1"},
                                                              {"top", "f1"}}));
  EXPECT_EQ(seen.sizes, (std::map<std::string, uint64_t>{{"a/one", 1}, {"a/b/c/three", 300}, {"top", 7}}));

  // Parents come before what they hold.
  std::vector<std::string> order;
  ASSERT_TRUE(WalkTree(root, {}, [&](const WalkEntry& e) {
                order.push_back(below(root, e.path));
                return WalkNext::into;
              }).ok());
  auto at = [&](const std::string& p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
  EXPECT_LT(at("a"), at("a/b"));
  EXPECT_LT(at("a/b"), at("a/b/c/three"));

  std::vector<std::string> over;
  ASSERT_TRUE(WalkTree(root, {}, [&](const WalkEntry& e) {
                over.push_back(below(root, e.path));
                return below(root, e.path) == "a" ? WalkNext::over : WalkNext::into;
              }).ok());
  std::sort(over.begin(), over.end());
  EXPECT_EQ(over, (std::vector<std::string>{"", "a", "e", "top"}));

  int visits = 0;
  ASSERT_TRUE(WalkTree(root, {}, [&](const WalkEntry& e) {
                ++visits;
                return e.depth == 1 ? WalkNext::stop : WalkNext::into;
              }).ok());
  EXPECT_EQ(visits, 2);
}

// The root that is missing fails the walk as lstat; one that is a file
// is visited alone.
TEST(WalkTest, RootMissingOrAFile) {
  testutil::TempDir tmp("vantrel-walk-");
  Error err = WalkTree(tmp / "none", {}, [](const WalkEntry&) { return WalkNext::into; });
  EXPECT_TRUE(IsNotExist(err)) << err.Message();
  write(tmp / "f", 5);
  Seen seen = walkAll(tmp / "f");
  EXPECT_EQ(seen.entries, (std::map<std::string, std::string>{{"", "f0"}}));
}

// A wide tree of small subtrees goes whole: the removal comes back to
// each directory after the walk below it and finds every entry it has
// not removed yet.
TEST(WalkTest, RemoveAllTakesAWideTree) {
  testutil::TempDir tmp("vantrel-walk-");
  const std::string root = tmp / "wide";
  for (int i = 0; i < 300; ++i) {
    const std::string sub = root + "/s" + std::to_string(i);
    ASSERT_TRUE(MkdirAll(sub + "/deeper/still", 0755).ok());
    write(sub + "/f", 3);
    write(sub + "/deeper/still/g", 3);
    if (i % 3 == 0) {
      ASSERT_TRUE(MkdirAll(sub + "/empty", 0755).ok());
    }
    write(root + "/file" + std::to_string(i), 1);
  }
  ASSERT_TRUE(RemoveAll(root).ok());
  EXPECT_TRUE(IsNotExist(TypeOf(root).error()));
}

TEST(WalkTest, ShortPathKeepsStartAndEnd) {
  EXPECT_EQ(ShortPath("/a/b", 10), "/a/b");
  std::string deep = "/work/7";
  for (int i = 0; i < 1000; ++i) deep += "/d";
  deep += "/last";
  std::string cut = ShortPath(deep, 40);
  EXPECT_EQ(cut.size(), 40u);
  EXPECT_EQ(cut.substr(0, 7), "/work/7");
  EXPECT_NE(cut.find("..."), std::string::npos);
  EXPECT_EQ(cut.substr(cut.size() - 5), "/last");
}

#if !defined(_WIN32)

// A link in the tree is an entry of its own: what it leads to, a
// directory outside the tree or one inside, is never entered through it,
// and RemoveAll removes the link, not its target.
TEST(WalkTest, LinksAreNeverFollowed) {
  testutil::TempDir tmp("vantrel-walk-");
  const std::string root = tmp / "t";
  const std::string outside = tmp / "outside";
  ASSERT_TRUE(MkdirAll(root + "/in", 0755).ok());
  ASSERT_TRUE(MkdirAll(outside + "/sub", 0755).ok());
  write(outside + "/secret", 10);
  write(root + "/in/f", 2);
  ASSERT_EQ(::symlink(outside.c_str(), (root + "/out").c_str()), 0);
  ASSERT_EQ(::symlink("in", (root + "/again").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/secret").c_str(), (root + "/in/file-link").c_str()), 0);

  Seen seen = walkAll(root);
  EXPECT_EQ(
      seen.entries,
      (std::map<std::string, std::string>{
          {"", "d0"}, {"in", "d1"}, {"in/f", "f2"}, {"in/file-link", "l2"}, {"out", "l1"}, {"again", "l1"}}));
  // A link at the root itself is visited, not entered.
  Seen at_link = walkAll(root + "/out");
  EXPECT_EQ(at_link.entries, (std::map<std::string, std::string>{{"", "l0"}}));

  ASSERT_TRUE(RemoveAll(root).ok());
  EXPECT_TRUE(IsNotExist(TypeOf(root).error()));
  EXPECT_EQ(*TypeOf(outside + "/secret"), EntryType::file);
  EXPECT_EQ(*TypeOf(outside + "/sub"), EntryType::dir);
}

// Makes a chain of `depth` directories "d" below `root` (no path could
// name its bottom: it is made one level at a time from descriptors) and a
// file at the bottom.
void makeChain(const std::string& root, int depth) {
  ASSERT_TRUE(MkdirAll(root, 0755).ok());
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0) << i;
    fd = next;
  }
  int f = ::openat(fd, "bottom", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(f, 0);
  ASSERT_EQ(::write(f, "xyz", 3), 3);
  ::close(f);
  ::close(fd);
}

// Lowers the soft open-file limit while it lives.
class FileLimit {
 public:
  explicit FileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    struct rlimit lower = old_;
    lower.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lower) == 0;
  }
  ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  bool ok() const { return ok_; }

 private:
  struct rlimit old_ {};
  bool ok_ = false;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The peak resident memory of this process in KiB (VmHWM).
long peakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// A chain far deeper than the open-file limit is walked to its bottom,
// made writable and removed, with a few descriptors and little memory:
// the walks hold two directories open at most and a few words per level.
TEST(WalkTest, ChainDeeperThanTheFileLimit) {
  testutil::TempDir tmp("vantrel-walk-");
  const std::string root = tmp / "chain";
  constexpr int kDepth = 20000;
  makeChain(root, kDepth);
  const long before = peakKiB();
  FileLimit limit(64);
  ASSERT_TRUE(limit.ok());

  size_t deepest = 0, dirs = 0, files = 0;
  uint64_t bytes = 0;
  WalkOptions writable;
  writable.dir_mode = 0755;
  Error err = WalkTree(root, writable, [&](const WalkEntry& e) {
    deepest = std::max(deepest, e.depth);
    if (e.type == EntryType::dir) ++dirs;
    if (e.type == EntryType::file) {
      ++files;
      bytes += e.size;
    }
    return WalkNext::into;
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(dirs, static_cast<size_t>(kDepth) + 1);
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(bytes, 3u);
  EXPECT_EQ(deepest, static_cast<size_t>(kDepth) + 1);

  err = RemoveAll(root);
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_TRUE(IsNotExist(TypeOf(root).error()));
  // A walk that grew with the square of the depth would need gigabytes
  // here; this one needs a few megabytes at most.
  // (The sanitizers keep freed memory aside: no figure there.)
  if (before > 0 && !kSanitized) {
    EXPECT_LT(peakKiB() - before, 64 * 1024);
  }
}

// The body of UnreadableDirectories, in a child process that is not root.
void unreadableChild(const std::string& root) {
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
  auto check = [](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "failed: %s\n", what);
      std::_Exit(1);
    }
  };
  check(MkdirAll(root + "/closed/inner", 0755).ok(), "mkdir closed");
  check(MkdirAll(root + "/open", 0755).ok(), "mkdir open");
  check(WriteFile(root + "/closed/inner/f", "x", 0644).ok(), "write closed");
  check(WriteFile(root + "/open/g", "x", 0644).ok(), "write open");
  check(::chmod((root + "/closed").c_str(), 0) == 0, "chmod");

  std::map<std::string, bool> listable;
  check(WalkTree(root, {},
                 [&](const WalkEntry& e) {
                   listable[below(root, e.path)] = e.listable;
                   return WalkNext::into;
                 })
            .ok(),
        "walk");
  check(listable ==
            std::map<std::string, bool>{{"", true}, {"closed", false}, {"open", true}, {"open/g", true}},
        "listable entries");

  Error err = RemoveAll(root);
  check(!err.ok(), "removal fails");
  check(err.Message() == "remove " + root + "/closed: permission denied", err.Message().c_str());
  check(IsNotExist(TypeOf(root + "/open").error()), "open removed");

  WalkOptions writable;
  writable.dir_mode = 0755;
  check(WalkTree(root, writable, [](const WalkEntry&) { return WalkNext::into; }).ok(), "writable");
  check(RemoveAll(root).ok(), "removal after");
  check(IsNotExist(TypeOf(root).error()), "root removed");
  std::_Exit(0);
}

// As a user who is not root (root may list anything): a directory that
// cannot be listed is visited as such and not entered; the removal takes
// everything else and names what stayed; once the walk has made the
// directories writable, the removal takes the rest.
TEST(WalkTest, UnreadableDirectories) {
  testutil::TempDir tmp("vantrel-walk-");
  const std::string root = tmp / "t";
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
  }
  EXPECT_EXIT(unreadableChild(root), testing::ExitedWithCode(0), "");
}

// A directory moved away while the walk is below it: the way back up no
// longer leads to the directory the walk came from, and the walk ends
// with an error instead of going on wherever ".." now leads.
TEST(WalkTest, TreeMovedDuringTheWalkEndsIt) {
  testutil::TempDir tmp("vantrel-walk-");
  const std::string root = tmp / "t";
  ASSERT_TRUE(MkdirAll(root + "/a/b", 0755).ok());
  ASSERT_TRUE(MkdirAll(tmp / "elsewhere", 0755).ok());
  write(tmp / "elsewhere/never", 1);
  std::vector<std::string> seen;
  Error err = WalkTree(root, {}, [&](const WalkEntry& e) {
    const std::string rel = below(root, e.path);
    seen.push_back(rel);
    if (rel == "a/b") {
      // Moves "a" (the walk's parent directory) out of the tree.
      EXPECT_EQ(::rename((root + "/a").c_str(), (tmp / "elsewhere/a").c_str()), 0);
    }
    return WalkNext::into;
  });
  EXPECT_EQ(err.Message(), "walk " + root + "/a: the tree changed while it was walked");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "never"), 0);
}

#endif

}  // namespace
}  // namespace vantrel::sys
