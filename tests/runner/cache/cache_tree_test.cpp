// Directory cache paths cached as whole trees (CacheDirs::tree): what a
// tree holds after a round trip, links never followed, whole-tree
// replacement with concurrent restores, the leases on old trees, and
// bounded descriptors on a deep tree. Links and modes are POSIX matters;
// Windows does not cache trees (TreeCopySupported).

#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "runner/cache/cache.h"
#include "runner/cache/cache_lease.h"
#include "runner/testdata/fixture.h"

namespace vantrel::runner::cache {
namespace {

namespace fs = std::filesystem;

class CacheTreeTest : public fixture::TempDirTest {
 protected:
  static constexpr int64_t kRepo = 5;
  void SetUp() override {
    TempDirTest::SetUp();
    mkdir("work");
    job_.CacheKey = "k";
    job_.CachePaths = {"nm"};
  }
  base::Error restore(CacheDirs dirs = CacheDirs::tree, const std::string& work = "work") {
    return restoreCache(base::Context::Background(), leases_, root_, kRepo, path(work), job_, dirs);
  }
  base::Error save(CacheDirs dirs = CacheDirs::tree, const std::string& work = "work") {
    return saveCache(base::Context::Background(), leases_, root_, kRepo, path(work), job_, {}, dirs);
  }
  std::string cacheFolder() const { return path("cache/5/k"); }

  // One line per entry below root/rel, sorted: path, kind, permission
  // bits, and the content (files, with their modification time) or the
  // target text (links). Links are never followed.
  std::vector<std::string> manifest(const std::string& rel) const {
    std::vector<std::string> out;
    const fs::path top = path(rel);
    if (!fs::exists(fs::symlink_status(top))) return out;
    for (const auto& e : fs::recursive_directory_iterator(top)) {
      const std::string name = e.path().lexically_relative(top).generic_string();
      struct stat st {};
      EXPECT_EQ(::lstat(e.path().c_str(), &st), 0) << name;
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
      if (S_ISLNK(st.st_mode)) {
        out.push_back(name + " link -> " + fs::read_symlink(e.path()).string());
      } else if (S_ISDIR(st.st_mode)) {
        out.push_back(name + " dir " + mode);
      } else {
        out.push_back(name + " file " + mode + " " + get(rel + "/" + name) + " @" +
                      std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Entries of the repository's cache folder other than the key's folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path("cache/5"))) {
      std::string name = e.path().filename().string();
      if (name != "k") out.push_back(name);
    }
    return out;
  }
  // The same, each name cut after the key's "~tree-" or "~gone-".
  std::vector<std::string> leftoverKinds() const {
    std::vector<std::string> out;
    for (const std::string& name : leftovers())
      out.push_back(name.substr(0, std::min(name.size(), size_t{7})));
    std::sort(out.begin(), out.end());
    return out;
  }
  void removeOld() const { removeOldTrees(base::Context::Background(), root_, kRepo); }
  void chmod(const std::string& rel, mode_t mode) const { ASSERT_EQ(::chmod(path(rel).c_str(), mode), 0); }

  // A tree with nested directories, links inside and out, and files of
  // several modes.
  void makeTree(const std::string& top) const {
    put(top + "/a/b/c/deep.txt", "deep");
    put(top + "/lib/v2/index.js", "module.exports = 2;");
    put(top + "/bin/tool", "#!/bin/sh\necho tool\n");
    put(top + "/secret.key", "private");
    put(top + "/empty.txt", "");
    mkdir(top + "/emptydir");
    symlink("v2", top + "/lib/current");
    symlink("../lib/v2/index.js", top + "/bin/index");
    symlink("/etc/passwd", top + "/host-file");
    symlink("../../../outside", top + "/climbs-out");
    symlink("dangling-nowhere", top + "/dangling");
  }

  CacheList job_;
  CacheLeases leases_;  // the service's, shared by its jobs
};

TEST_F(CacheTreeTest, SettingOffCachesNoDirectory) {
  makeTree("work/nm");
  ASSERT_TRUE(save(CacheDirs::skip).ok());
  EXPECT_FALSE(exists("cache/5/k/nm"));

  // A tree cached while the setting was on is not restored with it off.
  ASSERT_TRUE(save(CacheDirs::tree).ok());
  ASSERT_TRUE(exists("cache/5/k/nm/a/b/c/deep.txt"));
  mkdir("fresh");
  ASSERT_TRUE(restore(CacheDirs::skip, "fresh").ok());
  EXPECT_FALSE(exists("fresh/nm"));
}

TEST_F(CacheTreeTest, TreeComesBackWithDirectoriesLinksModesAndTimes) {
  makeTree("work/nm");
  chmod("work/nm/secret.key", 0600);
  chmod("work/nm/bin/tool", 0755);
  chmod("work/nm/a/b", 0750);
  const std::vector<std::string> want = manifest("work/nm");
  ASSERT_GE(want.size(), 15u);

  ASSERT_TRUE(save().ok());
  EXPECT_EQ(manifest("cache/5/k/nm"), want);
  EXPECT_EQ(modeOf("cache") & 0777, 0700u) << "the cache is the runner's alone";
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  mkdir("next");
  ASSERT_TRUE(restore(CacheDirs::tree, "next").ok());
  EXPECT_EQ(manifest("next/nm"), want);
  EXPECT_EQ(modeOf("next/nm/secret.key"), 0600u);
}

TEST_F(CacheTreeTest, LinksLeadingOutAreCopiedAsLinksAndNeverFollowed) {
  put("outside/host-secret", "host only");
  put("outside/dir/inner", "host only too");
  mkdir("work/nm");
  symlink(path("outside"), "work/nm/abs-dir");
  symlink("../../outside/host-secret", "work/nm/rel-file");
  symlink("/workspace/../../etc", "work/nm/container-view");
  // A cache path that is itself a link out of the workspace is no tree.
  symlink(path("outside"), "work/elsewhere");
  job_.CachePaths = {"nm", "elsewhere"};

  ASSERT_TRUE(save().ok());
  EXPECT_EQ(manifest("cache/5/k/nm"),
            (std::vector<std::string>{"abs-dir link -> " + path("outside"),
                                      "container-view link -> /workspace/../../etc",
                                      "rel-file link -> ../../outside/host-secret"}));
  EXPECT_FALSE(exists("cache/5/k/elsewhere"));

  // Restoring writes the links, never through them: what they point at
  // keeps its content, and nothing is made beside it.
  mkdir("next/nm");
  put("next/nm/rel-file", "checked out");
  ASSERT_TRUE(restore(CacheDirs::tree, "next").ok());
  EXPECT_EQ(typeOf("next/nm/rel-file"), sys::EntryType::link);
  EXPECT_EQ(get("outside/host-secret"), "host only");
  EXPECT_EQ(std::distance(fs::directory_iterator(path("outside")), fs::directory_iterator()), 2);
}

TEST_F(CacheTreeTest, LinkInTheCacheFolderIsNotFollowedOnRestore) {
  // The cache holds what jobs made: a tree whose parent became a link
  // there must not lead a restore out of the cache folder.
  put("outside/nm/planted", "not from the cache");
  ASSERT_TRUE(sys::MkdirAll(cacheFolder(), 0700).ok());
  symlink(path("outside"), "cache/5/k/up");
  job_.CachePaths = {"up/nm"};
  ASSERT_TRUE(restore().ok());
  EXPECT_FALSE(exists("work/up"));
}

TEST_F(CacheTreeTest, RestoreMergesIntoTheCheckoutAndReplacesFilesAndLinksWhole) {
  put("work/nm/x", "cached x");
  put("work/nm/y", "cached y");
  put("work/nm/sub/z", "cached z");
  ASSERT_TRUE(save().ok());

  put("outside/target", "host");
  put("next/nm/checked-in.txt", "from git");
  put("next/nm/x", "stale x");
  symlink(path("outside/target"), "next/nm/y");
  put("next/nm/sub", "a file where the cache has a directory");
  ASSERT_TRUE(restore(CacheDirs::tree, "next").ok());
  EXPECT_EQ(get("next/nm/checked-in.txt"), "from git");
  EXPECT_EQ(get("next/nm/x"), "cached x");
  EXPECT_EQ(typeOf("next/nm/y"), sys::EntryType::file);
  EXPECT_EQ(get("next/nm/y"), "cached y");
  EXPECT_EQ(get("outside/target"), "host") << "written through a link";
  EXPECT_EQ(get("next/nm/sub/z"), "cached z");

  // A link the checkout put at the cache path itself is replaced by the
  // tree, never followed.
  mkdir("outside/dir");
  mkdir("third");
  symlink(path("outside/dir"), "third/nm");
  ASSERT_TRUE(restore(CacheDirs::tree, "third").ok());
  EXPECT_EQ(typeOf("third/nm"), sys::EntryType::dir);
  EXPECT_EQ(get("third/nm/x"), "cached x");
  EXPECT_TRUE(fs::is_empty(path("outside/dir")));
}

TEST_F(CacheTreeTest, SaveReplacesTheWholeTreeAndRemovesTheOldOne) {
  put("work/nm/a", "1");
  put("work/nm/gone/b", "1");
  ASSERT_TRUE(save().ok());
  ASSERT_TRUE(sys::RemoveAll(path("work/nm")).ok());
  put("work/nm/a", "2");
  put("work/nm/d", "2");
  ASSERT_TRUE(save().ok());
  EXPECT_EQ(manifest("cache/5/k/nm").size(), 2u);
  EXPECT_EQ(get("cache/5/k/nm/a"), "2");
  EXPECT_FALSE(exists("cache/5/k/nm/gone"));
  // The old tree is set aside at once and removed by the clean-up.
  EXPECT_EQ(leftoverKinds(), std::vector<std::string>{"k~gone-"});
  removeOld();
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(get("cache/5/k/nm/a"), "2");
}

TEST_F(CacheTreeTest, OldTreeStaysWhileALeaseLiesOnTheCacheFolder) {
  put("work/nm/a", "1");
  ASSERT_TRUE(save().ok());
  {
    auto lease = leases_.Take(cacheFolder());
    put("work/nm/a", "2");
    ASSERT_TRUE(save().ok());
    ASSERT_EQ(leftoverKinds(), std::vector<std::string>{"k~tree-"})
        << "a restore may still read the old tree";
    EXPECT_EQ(get("cache/5/k/nm/a"), "2");
    EXPECT_EQ(get("cache/5/" + leftovers()[0] + "/a"), "1");
    removeOld();
    EXPECT_EQ(get("cache/5/" + leftovers()[0] + "/a"), "1") << "removed while leased";
  }
  mkdir("next");
  ASSERT_TRUE(restore(CacheDirs::tree, "next").ok());
  EXPECT_EQ(get("next/nm/a"), "2");
  EXPECT_EQ(leftoverKinds(), std::vector<std::string>{"k~gone-"}) << "set aside once no lease held it";
  removeOld();
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(CacheTreeTest, ConcurrentSavesAndRestoresEachSeeOneWholeTree) {
  // Generation g has 50 + g files, all holding "g": a restore that mixed
  // two trees would show two contents or a wrong count.
  auto writeGeneration = [&](const std::string& work, int g) {
    ASSERT_TRUE(sys::RemoveAll(path(work + "/nm")).ok());
    for (int i = 0; i < 50 + g; ++i)
      put(work + "/nm/d" + std::to_string(i % 7) + "/f" + std::to_string(i), std::to_string(g));
  };
  writeGeneration("work", 0);
  ASSERT_TRUE(save().ok());
  std::atomic<int> restores{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int s = 0; s < 2; ++s) {
    threads.emplace_back([&, s] {
      const std::string work = "saver" + std::to_string(s);
      for (int round = 1; round <= 12 && !failed; ++round) {
        writeGeneration(work, round * 2 + s);
        if (!save(CacheDirs::tree, work).ok()) failed = true;
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&, r] {
      for (int round = 0; round < 15 && !failed; ++round) {
        const std::string work = "reader" + std::to_string(r) + "-" + std::to_string(round);
        mkdir(work);
        if (!restore(CacheDirs::tree, work).ok()) {
          failed = true;
          return;
        }
        std::set<std::string> contents;
        size_t count = 0;
        for (const auto& e : fs::recursive_directory_iterator(path(work + "/nm"))) {
          if (!e.is_regular_file()) continue;
          ++count;
          contents.insert(get(fs::relative(e.path(), root_).string()));
        }
        if (contents.size() != 1 || count != 50 + std::stoul(*contents.begin())) {
          ADD_FAILURE() << work << ": " << count << " files, " << contents.size() << " contents";
          failed = true;
        }
        ++restores;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(restores, 45);
  mkdir("last");
  ASSERT_TRUE(restore(CacheDirs::tree, "last").ok());
  removeOld();
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(CacheTreeTest, DeepTreeNeedsFewDescriptors) {
  // Far deeper than the descriptors allowed: a walk holding one per level
  // would run out.
  constexpr int kDepth = 600;
  std::string rel = "work/nm";
  for (int i = 0; i < kDepth; ++i) rel += "/d";
  put(rel + "/bottom.txt", "found");
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  base::Error saved = save();
  mkdir("next");
  base::Error restored = restore(CacheDirs::tree, "next");
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_TRUE(saved.ok()) << saved.Message();
  ASSERT_TRUE(restored.ok()) << restored.Message();
  std::string back = "next/nm";
  for (int i = 0; i < kDepth; ++i) back += "/d";
  EXPECT_EQ(get(back + "/bottom.txt"), "found");
}

TEST_F(CacheTreeTest, PipesAndDevicesAreSkipped) {
  put("work/nm/real", "x");
  ASSERT_EQ(::mkfifo(path("work/nm/fifo").c_str(), 0644), 0);
  ASSERT_TRUE(save().ok());
  EXPECT_EQ(manifest("cache/5/k/nm").size(), 1u);
}

}  // namespace
}  // namespace vantrel::runner::cache

#endif  // !defined(_WIN32)
