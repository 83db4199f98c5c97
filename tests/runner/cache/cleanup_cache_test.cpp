#include "runner/cache/cleanup_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "sys/fs.h"
#include "sys/process.h"
#include "testutil/mtime.h"
#include "testutil/platform.h"
#include "testutil/temp_dir.h"

namespace vantrel::runner::cache {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kGiB = uint64_t{1} << 30;

// Each test gets a cache root of its own. Large files are sparse: they
// have their full size but take no disk space.
class PruneDirTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    root_ = dir_ + "/cache";
    ASSERT_TRUE(sys::MkdirAll(root_, 0755).ok());
  }
  void TearDown() override { ASSERT_TRUE(sys::RemoveAll(dir_).ok()); }

  // Leases nobody takes: every folder is free to go.
  CacheLeases unleased_;

  // A file of `size` bytes at `path`, with its parent directories.
  void sparse(const std::string& path, uint64_t size) {
    ASSERT_TRUE(sys::MkdirAll(sys::Dir(path), 0755).ok());
    ASSERT_TRUE(sys::WriteFile(path, "", 0644).ok());
    fs::resize_file(path, size);
  }
  // Sets the modification time of `path` itself to `seconds` after 2024-01-01.
  void age(const std::string& path, int seconds) {
    ASSERT_TRUE(testutil::SetModTime(path, 1704067200 + seconds)) << path;
  }
  // Repository folders "b" (6 GiB, oldest), "c" (5 GiB), "a" (4 GiB,
  // newest), their files spread over keys and subfolders.
  void threeRepositories() {
    sparse(root_ + "/b/main/deps/lib.a", 4 * kGiB);
    sparse(root_ + "/b/main/deps/sub/lib.b", 2 * kGiB);
    sparse(root_ + "/c/default/pkg.tar", 3 * kGiB);
    sparse(root_ + "/c/other/pkg.tar", 2 * kGiB);
    sparse(root_ + "/a/default/x", 4 * kGiB);
    age(root_ + "/b", 10);
    age(root_ + "/c", 20);
    age(root_ + "/a", 30);
  }
  bool exists(const std::string& path) { return sys::TypeOf(path).ok(); }

  testutil::TempDir tmp_{"vantrel-prune-"};
  std::string dir_;
  std::string root_;
};

TEST_F(PruneDirTest, RemovesOldestFoldersUntilWithinTheLimit) {
  struct Case {
    uint64_t limit;
    std::vector<std::string> actions;
  } cases[] = {
      {16 * kGiB, {}},
      {15 * kGiB, {}},  // exactly at the limit
      {10 * kGiB, {"cache rm b"}},
      {9 * kGiB, {"cache rm b"}},
      {4 * kGiB, {"cache rm b", "cache rm c"}},
      {4 * kGiB - 1, {"cache rm b", "cache rm c", "cache rm a"}},
      {0, {"cache rm b", "cache rm c", "cache rm a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    threeRepositories();
    EXPECT_EQ(pruneDir(base::Context::Background(), root_, c.limit, unleased_), c.actions);
    for (std::string name : {"a", "b", "c"}) {
      bool removed = std::find(c.actions.begin(), c.actions.end(), "cache rm " + name) != c.actions.end();
      EXPECT_EQ(exists(root_ + "/" + name), !removed) << name;
    }
    ASSERT_TRUE(sys::RemoveAll(root_).ok());
    ASSERT_TRUE(sys::MkdirAll(root_, 0755).ok());
  }
}

TEST_F(PruneDirTest, MissingRootGivesNothingAndIsNotCreated) {
  std::string missing = dir_ + "/no-cache";
  EXPECT_TRUE(pruneDir(base::Context::Background(), missing, 0, unleased_).empty());
  EXPECT_FALSE(exists(missing));
}

TEST_F(PruneDirTest, SymbolicLinksAreNeitherFollowedNorTheirTargetsRemoved) {
  VANTREL_SKIP_ON_WINDOWS("making symbolic links takes a privilege on Windows");
  std::string outside = dir_ + "/outside";
  sparse(outside + "/big", 20 * kGiB);
  sparse(root_ + "/real/default/f", 6 * kGiB);
  ASSERT_TRUE(sys::MkdirAll(root_ + "/linked/default", 0755).ok());
  fs::create_directory_symlink(outside, root_ + "/linked/default/deps");
  fs::create_directory_symlink(outside, root_ + "/ext");
  age(root_ + "/ext", 5);
  age(root_ + "/linked", 10);
  age(root_ + "/real", 20);

  // Followed links would count 40 GiB more.
  EXPECT_TRUE(pruneDir(base::Context::Background(), root_, 7 * kGiB, unleased_).empty());
  EXPECT_EQ(pruneDir(base::Context::Background(), root_, 1 * kGiB, unleased_),
            (std::vector<std::string>{"cache rm ext", "cache rm linked", "cache rm real"}));
  EXPECT_EQ(fs::file_size(outside + "/big"), 20 * kGiB);
}

TEST_F(PruneDirTest, AFolderThatCannotBeRemovedKeepsItsSizeInTheTotal) {
  sparse(root_ + "/old/default/f", 6 * kGiB);
  sparse(root_ + "/new/default/f", 5 * kGiB);
  age(root_ + "/old", 10);
  age(root_ + "/new", 20);
  // An immutable file cannot be removed, not even by root.
  sys::Command chattr;
  chattr.program = "chattr";
  chattr.args = {"+i", root_ + "/old/default/f"};
  auto set = sys::Run(base::Context::Background(), chattr);
  if (!set.ok() || !set->ok()) GTEST_SKIP() << "chattr +i is not available here";

  auto actions = pruneDir(base::Context::Background(), root_, 8 * kGiB, unleased_);

  chattr.args[0] = "-i";
  auto unset = sys::Run(base::Context::Background(), chattr);
  ASSERT_TRUE(unset.ok() && unset->ok());
  EXPECT_EQ(actions, std::vector<std::string>{"cache rm new"});
  EXPECT_TRUE(exists(root_ + "/old/default/f"));
  EXPECT_FALSE(exists(root_ + "/new"));
}

// A cache that a job is restoring or saving is never pruned under it; it
// keeps its size in the total, and goes once the job is done with it.
TEST_F(PruneDirTest, FoldersInUseAreSkippedUntilTheirLeaseEnds) {
  CacheLeases leases;
  threeRepositories();
  {
    auto lease = leases.Take(root_ + "/b/main");
    EXPECT_EQ(pruneDir(base::Context::Background(), root_, 0, leases),
              (std::vector<std::string>{"cache rm c", "cache rm a"}));
    EXPECT_EQ(fs::file_size(root_ + "/b/main/deps/lib.a"), 4 * kGiB);
    // Within the limit only without the folder in use: nothing is removed.
    EXPECT_TRUE(pruneDir(base::Context::Background(), root_, 6 * kGiB, leases).empty());
  }
  EXPECT_EQ(pruneDir(base::Context::Background(), root_, 0, leases), std::vector<std::string>{"cache rm b"});
  // Removal leaves nothing aside.
  EXPECT_TRUE(fs::is_empty(root_));

  // A lease on the cache root itself holds every folder.
  threeRepositories();
  auto whole = leases.Take(root_);
  EXPECT_TRUE(pruneDir(base::Context::Background(), root_, 0, leases).empty());
  EXPECT_TRUE(exists(root_ + "/a") && exists(root_ + "/b") && exists(root_ + "/c"));
}

// Jobs copying into their caches while clean-ups prune: a folder leased at
// the moment of a prune is always whole afterwards.
TEST_F(PruneDirTest, ConcurrentLeasesAreNeverPrunedUnderTheirHolder) {
  CacheLeases leases;
  std::atomic<bool> stop{false};
  std::atomic<int> broken{0};
  std::thread job([&] {
    for (int i = 0; i < 200 && !stop; ++i) {
      auto lease = leases.Take(root_ + "/7/main");
      // While leased, the folder this job made stays where it is.
      if (!exists(root_ + "/7/main/f") && !sys::MkdirAll(root_ + "/7/main", 0755).ok()) ++broken;
      ASSERT_TRUE(sys::WriteFile(root_ + "/7/main/f", "x", 0644).ok());
      if (!exists(root_ + "/7/main/f")) ++broken;
      std::this_thread::yield();
      if (!exists(root_ + "/7/main/f")) ++broken;
    }
  });
  for (int i = 0; i < 200; ++i) (void)pruneDir(base::Context::Background(), root_, 0, leases);
  stop = true;
  job.join();
  EXPECT_EQ(broken, 0);
}

TEST_F(PruneDirTest, NothingIsRemovedOnceTheContextIsDone) {
  threeRepositories();
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  EXPECT_TRUE(pruneDir(ctx, root_, 0, unleased_).empty());
  EXPECT_TRUE(exists(root_ + "/a") && exists(root_ + "/b") && exists(root_ + "/c"));
}

}  // namespace
}  // namespace vantrel::runner::cache
