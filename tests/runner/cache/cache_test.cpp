/*
 * Drives the file-by-file save and restore of a job's listed cache paths, and the naming of the
 * folder they go to, against real files in a temporary directory. A test lays out a workspace and
 * sometimes a ready-made cache under one root, calls save, restore or both through the fixture,
 * then compares the resulting files. The cases share one pattern: a listed path that cannot be
 * cached is passed over and the call still succeeds, while a failed copy or a cancelled context
 * ends it with an error. Trees are not cached here, since the calls leave the directory mode at
 * its default or pass CacheDirs::skip.
 */
#include "runner/cache/cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "runner/cache/cache_lease.h"
#include "runner/testdata/fixture.h"
#include "testutil/platform.h"

namespace vantrel::runner::cache {
namespace {

// Unwanted characters are dropped before the result is judged, so "/./" first becomes "." and then
// "default". Empty, "." and ".." fall back because as a folder name they would mean the
// repository's folder or its parent; "..." and "a..b" are ordinary names and stay. Non-ASCII
// letters are dropped byte by byte, not transliterated.
TEST(CacheKeyNameTest, KeepsOnlyPlainCharacters) {
  struct Case {
    std::string key, want;
  } cases[] = {
      {"npm cache/linux", "npmcachelinux"},
      {"", "default"},
      {"///", "default"},
      {"..", "default"},
      {".", "default"},
      {"/./", "default"},
      {"...", "..."},
      {"v1.2_x-Y", "v1.2_x-Y"},
      {"a/../b", "a..b"},
      {"cl\xc3\xa9 \xe4\xb8\xad", "cl"},
  };
  for (const auto& c : cases) EXPECT_EQ(cacheKeyName(c.key), c.want) << c.key;
}

TEST(CacheDirTest, RepositoryInDecimalThenKeyName) {
  EXPECT_EQ(cacheDir("/var/lib/vantrel-runner", 42, "npm cache/linux"),
            "/var/lib/vantrel-runner/cache/42/npmcachelinux");
  // A trailing slash on the root does not double the separator.
  EXPECT_EQ(cacheDir("/data/", 7, ""), "/data/cache/7/default");
}

// Workspace and cache lie under the same root_: the key "deps v1" loses its space, so the job's
// folder is cache/17/depsv1. Tests spell that path out, so a change to kRepo or the key must be
// made there too.
class CacheTest : public fixture::TempDirTest {
 protected:
  static constexpr int64_t kRepo = 17;
  void SetUp() override {
    TempDirTest::SetUp();
    mkdir("work");
    job_.CacheKey = "deps v1";
  }
  base::Error restore() {
    return restoreCache(base::Context::Background(), leases_, root_, kRepo, path("work"), job_);
  }
  base::Error save() {
    return saveCache(base::Context::Background(), leases_, root_, kRepo, path("work"), job_);
  }
  // Relative to the job's cache folder.
  std::string cached(const std::string& rel) { return "cache/17/depsv1/" + rel; }
  // Gives sorted relative paths of files and folders alike. A missing folder and an empty one both
  // give an empty list, so tests that care about the difference also call exists. Links to
  // directories are listed but not entered.
  std::vector<std::string> listing(const std::string& rel) {
    std::vector<std::string> out;
    if (!exists(rel)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path(rel))) {
      out.push_back(e.path().lexically_relative(path(rel)).generic_string());
    }
    // Directory iteration has no defined order; the comparisons need one.
    std::sort(out.begin(), out.end());
    return out;
  }
  CacheList job_;
  CacheLeases leases_;  // the service's, shared by its jobs
};

TEST_F(CacheTest, FirstRunRestoresNothingAndSaveKeepsListedFiles) {
  job_.CachePaths = {"deps/lib.a", "missing.txt"};
  ASSERT_TRUE(restore().ok());
  // A missing cache is no error, and looking for it creates no folder.
  EXPECT_EQ(listing("work"), std::vector<std::string>{});
  EXPECT_FALSE(exists("cache"));

  put("work/deps/lib.a", "archive v1");
  ASSERT_TRUE(save().ok());
  EXPECT_EQ(get(cached("deps/lib.a")), "archive v1");
#if !defined(_WIN32)  // no mode bits there
  EXPECT_EQ(modeOf(cached("deps/lib.a")) & 07777, 0644u);
#endif
  EXPECT_EQ(listing("cache/17/depsv1"), (std::vector<std::string>{"deps", "deps/lib.a"}));

  // With the workspace emptied, the file found afterwards can have come only from the cache.
  ASSERT_TRUE(sys::RemoveAll(path("work")).ok());
  mkdir("work");
  ASSERT_TRUE(restore().ok());
  EXPECT_EQ(get("work/deps/lib.a"), "archive v1");
  EXPECT_EQ(listing("work"), (std::vector<std::string>{"deps", "deps/lib.a"}));
}

TEST_F(CacheTest, OnlyRegularFilesAreCached) {
  job_.CachePaths = {"node_modules", "pipe", "node_modules/"};
  put("work/node_modules/pkg/index.js", "js");
#if !defined(_WIN32)  // Windows has no FIFOs in its file system
  ASSERT_EQ(::mkfifo(path("work/pipe").c_str(), 0644), 0);
#endif
  ASSERT_TRUE(save().ok());  // a pipe would block a copy that opened it
  // The cache folder is not made when no listed path qualifies.
  EXPECT_FALSE(exists("cache"));

  // The cached side is checked as well: here node_modules is a directory in the cache, so restore
  // passes over it although a file lies below.
  put(cached("node_modules/pkg/index.js"), "cached js");
  ASSERT_TRUE(sys::RemoveAll(path("work")).ok());
  mkdir("work");
  ASSERT_TRUE(restore().ok());
  EXPECT_EQ(listing("work"), std::vector<std::string>{});
}

// A listed directory is named to the caller once, however often it is
// listed, and by the path as listed; nothing of it is cached. Files,
// missing paths and other non-regular entries are not named.
TEST_F(CacheTest, SaveNamesListedDirectoriesOnce) {
  job_.CachePaths = {".ccache", "deps/lib.a", "missing", ".ccache", "deps", "pipe", "deps/"};
  put("work/.ccache/01/abc.o", "object");
  put("work/deps/lib.a", "archive");
#if !defined(_WIN32)  // Windows has no FIFOs in its file system
  ASSERT_EQ(::mkfifo(path("work/pipe").c_str(), 0644), 0);
#endif
  std::vector<std::string> named, unreadable;
  ASSERT_TRUE(saveCache(
                  base::Context::Background(), leases_, root_, kRepo, path("work"), job_,
                  [&](std::string_view p, const base::Error&) { unreadable.emplace_back(p); },
                  CacheDirs::skip, [&](std::string_view p) { named.emplace_back(p); })
                  .ok());
  // Repeats are matched by their text: ".ccache" is named once, while "deps" and "deps/" count as
  // two paths.
  EXPECT_EQ(named, (std::vector<std::string>{".ccache", "deps", "deps/"}));
  EXPECT_EQ(unreadable, std::vector<std::string>{});
  EXPECT_EQ(listing("cache/17/depsv1"), (std::vector<std::string>{"deps", "deps/lib.a"}));
}

TEST_F(CacheTest, PathsLeavingTheirDirectoryAreNeitherReadNorWritten) {
  VANTREL_SKIP_ON_WINDOWS("making links takes a privilege on Windows");
  job_.CachePaths = {"../outside.txt", "outlink/s.txt", "/etc/hostname", "inlink/f.txt"};
  put("outside.txt", "host file");
  put("secret/s.txt", "host secret");
  mkdir("work/real");
  put("work/real/f.txt", "followed inside");
  symlink("../secret", "work/outlink");
  symlink("real", "work/inlink");

  ASSERT_TRUE(save().ok());
  // The path is kept as listed, so inlink becomes a real folder in the cache although it is a link
  // in the workspace.
  EXPECT_EQ(listing("cache/17/depsv1"), (std::vector<std::string>{"inlink", "inlink/f.txt"}));
  EXPECT_EQ(get(cached("inlink/f.txt")), "followed inside");

  // Cached copies of the outside paths must not be written back out.
  put("cache/17/outside.txt", "from the cache");
  // Both copies lie where the listed paths lead from the key's folder: "../outside.txt" from
  // cache/17/depsv1 is cache/17/outside.txt.
  put(cached("outlink/s.txt"), "from the cache");
  // Removed so that its return proves the restore wrote it.
  ASSERT_TRUE(sys::RemoveAll(path("work/real/f.txt")).ok());
  ASSERT_TRUE(restore().ok());
  EXPECT_EQ(get("outside.txt"), "host file");
  EXPECT_EQ(get("secret/s.txt"), "host secret");
  EXPECT_EQ(listing("secret"), std::vector<std::string>{"s.txt"});
  EXPECT_EQ(get("work/real/f.txt"), "followed inside");  // through the link that stays inside
  EXPECT_EQ(listing("work"), (std::vector<std::string>{"inlink", "outlink", "real", "real/f.txt"}));
}

// Links in the workspace read as the job's container reads them: a link
// to a host file, by whatever spelling, is never copied into the cache.
TEST_F(CacheTest, SaveReadsWorkspaceLinksAsTheContainerDoes) {
  VANTREL_SKIP_ON_WINDOWS("making links takes a privilege on Windows");
  put("host/secret.txt", "host secret");
  put("work/real/f.txt", "inside");
  symlink(path("host/secret.txt"), "work/host-abs");
  symlink("../host/secret.txt", "work/host-rel");
  symlink("/etc/hostname", "work/etc");
  symlink(path("work/real/f.txt"), "work/host-spelling");  // /workspace/real/f.txt would be right
  // On the host this target does not exist; it resolves only when /workspace is taken to mean the
  // work folder.
  symlink("/workspace/real/f.txt", "work/mounted");
  job_.CachePaths = {"host-abs", "host-rel", "etc", "host-spelling", "mounted"};
  ASSERT_TRUE(save().ok());
  EXPECT_EQ(listing("cache/17/depsv1"), std::vector<std::string>{"mounted"});
  EXPECT_EQ(get(cached("mounted")), "inside");
  // The content is copied, not the link.
  EXPECT_EQ(typeOf(cached("mounted")), sys::EntryType::file);
}

// What a repository commits cannot redirect a restore out of the workspace.
TEST_F(CacheTest, RestoreNeverWritesThroughRepositoryLinks) {
  VANTREL_SKIP_ON_WINDOWS("making links takes a privilege on Windows");
  put("host/secret.txt", "host secret");
  ASSERT_EQ(::chmod(path("host/secret.txt").c_str(), 0600), 0);
  mkdir("host/dir");
  symlink(path("host/secret.txt"), "work/lib.a");  // the cached file's own name
  symlink(path("host/dir"), "work/deps");          // a parent folder
  symlink("../host/dir", "work/vendor");
  mkdir("work/real");
  symlink("/workspace/real", "work/mounted");
  job_.CachePaths = {"lib.a", "deps/x.a", "vendor/new/y.a", "mounted/z.a"};
  for (const auto& p : job_.CachePaths) put(cached(p), "cached " + p);
  // Parents that lead outside make their paths be skipped, not fail the restore, so the other two
  // files still arrive.
  ASSERT_TRUE(restore().ok());
  EXPECT_EQ(get("host/secret.txt"), "host secret");
  EXPECT_EQ(modeOf("host/secret.txt") & 07777, 0600u);
  // Neither x.a nor the folder "new" was made in host/dir.
  EXPECT_EQ(listing("host"), (std::vector<std::string>{"dir", "secret.txt"}));
  EXPECT_EQ(typeOf("work/lib.a"), sys::EntryType::file);  // the link was replaced
  EXPECT_EQ(get("work/lib.a"), "cached lib.a");
  EXPECT_EQ(get("work/real/z.a"), "cached mounted/z.a");
}

TEST_F(CacheTest, LeasesLastOnlyWhileCopying) {
  auto& leases = leases_;
  job_.CachePaths = {"a.txt"};
  put("work/a.txt", "a");
  ASSERT_TRUE(save().ok());
  ASSERT_TRUE(restore().ok());
  // Asking about the repository's folder also covers a lease on the key's folder below it.
  EXPECT_FALSE(leases.InUse(path("cache/17")));
  // A failed copy releases its lease as well.
  mkdir("work/taken/sub");
  // A non-empty directory stands where the file must go, so the final rename fails.
  job_.CachePaths = {"taken"};
  put(cached("taken"), "t");
  ASSERT_FALSE(restore().ok());
  EXPECT_FALSE(leases.InUse(path("cache/17")));
}

// Saving adds to the key's folder and replaces file by file; it does not clear out what the list
// no longer names.
TEST_F(CacheTest, SaveReplacesCachedFilesAndKeepsUnlistedOnes) {
  job_.CachePaths = {"a.txt"};
  put(cached("a.txt"), "an older and longer version");
  put(cached("old.txt"), "no longer listed");
  put("work/a.txt", "new");
  ASSERT_TRUE(save().ok());
  EXPECT_EQ(get(cached("a.txt")), "new");
  EXPECT_EQ(get(cached("old.txt")), "no longer listed");
  EXPECT_EQ(listing("cache/17/depsv1"), (std::vector<std::string>{"a.txt", "old.txt"}));  // no leftovers
}

// Paths are handled in list order: one.txt is already restored and stays, taken fails, and
// three.txt is not attempted.
TEST_F(CacheTest, TheFirstCopyErrorEndsTheOperation) {
  job_.CachePaths = {"one.txt", "taken", "three.txt"};
  put(cached("one.txt"), "1");
  put(cached("taken"), "2");
  put(cached("three.txt"), "3");
  mkdir("work/taken/sub");
  auto err = restore();
  EXPECT_EQ(err.Message(), "rename " + path("work/taken") + ": is a directory");
  EXPECT_EQ(get("work/one.txt"), "1");
  EXPECT_FALSE(exists("work/three.txt"));
  EXPECT_EQ(listing("work"), (std::vector<std::string>{"one.txt", "taken", "taken/sub"}));

  // The save side fails earlier, while making the parent folder, because a cached file occupies
  // its name.
  job_.CachePaths = {"blocked/lib.a"};
  put(cached("blocked"), "a file where the folder would go");
  put("work/blocked/lib.a", "lib");
  err = save();
  EXPECT_EQ(err.Message(), "mkdir " + path(cached("blocked")) + ": not a directory");
}

// The context is cancelled before either call. Save has a file it could copy and restore has no
// cache to read, yet both report the cancellation instead of success.
TEST_F(CacheTest, StopsWhenCancelled) {
  job_.CachePaths = {"a.txt"};
  put("work/a.txt", "a");
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  EXPECT_TRUE(saveCache(ctx, leases_, root_, kRepo, path("work"), job_).Is(base::Canceled()));
  EXPECT_TRUE(restoreCache(ctx, leases_, root_, kRepo, path("work"), job_).Is(base::Canceled()));
  EXPECT_FALSE(exists("cache"));
}

}  // namespace
}  // namespace vantrel::runner::cache
