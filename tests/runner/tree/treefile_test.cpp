#include "runner/tree/treefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if !defined(_WIN32)
#include <sys/sysmacros.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "runner/testdata/fixture.h"
#include "testutil/platform.h"

namespace vantrel::runner::tree {
namespace {

// root/work is a job's workspace; root/host stands for the host outside it.
class TreeFileTest : public fixture::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    mkdir("work");
    put("host/secret.txt", "host secret");
    ASSERT_EQ(::chmod(path("host/secret.txt").c_str(), 0600), 0);
    mkdir("host/dir");
    work_ = path("work");
  }
  std::string readFd(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  void expectHostUntouched() {
    EXPECT_EQ(get("host/secret.txt"), "host secret");
#if !defined(_WIN32)  // no mode bits there
    EXPECT_EQ(modeOf("host/secret.txt") & 07777, 0600u);
#endif
    EXPECT_EQ(names("host"), (std::vector<std::string>{"dir", "secret.txt"}));
    EXPECT_EQ(names("host/dir"), std::vector<std::string>{});
  }
  std::string work_;
};

// What a repository or a job can leave at the name of a file the runner
// writes: each is replaced by a fresh file with exactly the mode asked for.
TEST_F(TreeFileTest, WriteFileInTreeReplacesWhateverStandsAtTheName) {
  put("work/real.txt", "real");
  put("work/old.sh", "old content, longer than the new one");
  ASSERT_EQ(::chmod(path("work/old.sh").c_str(), 0600), 0);
  std::vector<std::string> names = {"old.sh", "new.sh"};
#if !defined(_WIN32)  // making links takes a privilege on Windows, and it has no FIFOs
  symlink(path("host/secret.txt"), "work/abs-link");
  symlink("../host/secret.txt", "work/rel-link");
  symlink("/workspace/real.txt", "work/mounted-link");
  symlink(path("host/new.txt"), "work/dangling");
  ASSERT_EQ(::mkfifo(path("work/fifo").c_str(), 0644), 0);
  names.insert(names.begin(), {"abs-link", "rel-link", "mounted-link", "dangling", "fifo"});
#else
  // A read-only file at the name is replaced all the same.
  ASSERT_EQ(::chmod(path("work/old.sh").c_str(), 0444), 0);
#endif
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    mode_t old = ::umask(077);
    auto err = WriteFileInTree(work_, name, kJobWorkspace, "#!/bin/sh\necho hi\n", 0755);
    ::umask(old);
    ASSERT_TRUE(err.ok()) << err.Message();
    EXPECT_EQ(typeOf("work/" + name), sys::EntryType::file);
#if !defined(_WIN32)  // no mode bits there
    EXPECT_EQ(modeOf("work/" + name) & 07777, 0755u);
#endif
    EXPECT_EQ(get("work/" + name), "#!/bin/sh\necho hi\n");
  }
  EXPECT_EQ(get("work/real.txt"), "real");
  expectHostUntouched();
}

TEST_F(TreeFileTest, CreateInTreeNeverCreatesThroughALinkThatLeaves) {
  VANTREL_SKIP_ON_WINDOWS("making links takes a privilege on Windows");
  symlink(path("host"), "work/abs-dir");
  symlink("../host", "work/rel-dir");
  symlink("/workspace/inside", "work/mounted-dir");
  mkdir("work/inside");
  for (std::string p : {"abs-dir/x", "rel-dir/x", "abs-dir/dir/x", "rel-dir/new/x", "../host/x"}) {
    auto fd = CreateInTree(work_, p, kJobWorkspace, 0644);
    ASSERT_FALSE(fd.ok()) << p;
    EXPECT_TRUE(IsOutsidePath(fd.error())) << p << ": " << fd.error().Message();
  }
  expectHostUntouched();
  // A link that stays inside, as the container reads it, is followed.
  auto fd = CreateInTree(work_, "mounted-dir/sub/x", kJobWorkspace, 0644);
  ASSERT_TRUE(fd.ok()) << fd.error().Message();
  EXPECT_TRUE(exists("work/inside/sub/x"));
  EXPECT_EQ(typeOf("work/inside/sub"), sys::EntryType::dir);
}

// A NUL byte cuts the text a system call sees: "..\0" is an ordinary name
// to the path rule but ".." to open and mkdir. Every entry point refuses
// it before anything is examined, read, created or removed.
TEST_F(TreeFileTest, APathWithANulByteIsRefusedEverywhere) {
  mkdir("work/deep/a/b/c");
  std::string climb;
  for (int i = 0; i < 8; ++i) climb += std::string("..\0/", 4);
  const std::string paths[] = {
      climb + "host/secret.txt",
      climb + "host/new.txt",
      "deep/a/b/c/" + climb + "host/dir/x",
      std::string("host\0/../../host/secret.txt", 27),
      std::string("ok.txt\0", 7),
  };
  for (const auto& p : paths) {
    auto opened = OpenRegularInTree(work_, p, kJobWorkspace);
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(IsOutsidePath(opened.error())) << opened.error().Message();
    auto created = CreateInTree(work_, p, kJobWorkspace, 0644);
    ASSERT_FALSE(created.ok());
    EXPECT_TRUE(IsOutsidePath(created.error())) << created.error().Message();
    EXPECT_TRUE(IsOutsidePath(WriteFileInTree(work_, p, kJobWorkspace, "hostile", 0644)));
    EXPECT_TRUE(IsOutsidePath(RemoveInTree(work_, p, kJobWorkspace)));
    auto staged = StageInTree(
        work_, p, kJobWorkspace, 0644, [](int, const std::string&) { return base::Error(); },
        Durability::unsynced);
    ASSERT_FALSE(staged.ok());
    EXPECT_TRUE(IsOutsidePath(staged.error())) << staged.error().Message();
  }
  expectHostUntouched();
  EXPECT_FALSE(exists("work/ok.txt"));
  // A root with a NUL byte is not the root the caller meant either.
  auto opened = OpenRegularInTree(work_ + std::string("\0/..", 4), "x", kJobWorkspace);
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().Message().find("holds a NUL byte"), std::string::npos) << opened.error().Message();
}

TEST_F(TreeFileTest, CreateInTreeErrors) {
  mkdir("work/taken/sub");
  put("work/file", "x");
  struct Case {
    std::string path, want;
  } cases[] = {
      {"taken", "open " + path("work/taken") + ": is a directory"},
      {"file/below", "mkdir " + path("work/file") + ": not a directory"},
      {".", "path \".\" names the directory itself"},
  };
  for (const auto& c : cases) {
    auto fd = CreateInTree(work_, c.path, kJobWorkspace, 0644);
    ASSERT_FALSE(fd.ok()) << c.path;
    EXPECT_EQ(fd.error().Message(), c.want);
  }
  EXPECT_EQ(get("work/file"), "x");
  EXPECT_EQ(typeOf("work/taken/sub"), sys::EntryType::dir);
}

// The check and the open are one: what is opened is the regular file that
// the job's container sees at the path, and nothing else.
// Not a regular file, told apart as a directory or something else.
bool isDirectory(const base::Error& err) { return IsNotRegularFile(err) && IsDirectoryNotFile(err); }
bool isOtherNonRegular(const base::Error& err) { return IsNotRegularFile(err) && !IsDirectoryNotFile(err); }

TEST_F(TreeFileTest, OpenRegularInTree) {
  put("work/out/real.txt", "real");
  mkdir("work/out/dir");
  struct Case {
    std::string path;
    bool (*kind)(const base::Error&);
  };
  std::vector<std::string> opened = {"out/real.txt"};
  std::vector<Case> refused = {
      {"../../../etc/passwd", IsOutsidePath},
      {"../../etc/passwd", IsOutsidePath},
      {"../../etc/no-such-file", IsOutsidePath},
      {"out/dir", isDirectory},
      {".", isDirectory},
      {"out/none", sys::IsNotExist},
  };
#if !defined(_WIN32)  // making links takes a privilege on Windows, and it has no FIFOs
  symlink("/workspace/out/real.txt", "work/out/abs");
  symlink("real.txt", "work/out/rel");
  symlink("/etc/shadow", "work/out/shadow");
  symlink("/etc/passwd", "work/out/passwd");
  symlink("/", "work/out/root");
  symlink("/dev/null", "work/out/null");
  symlink(path("host/secret.txt"), "work/out/host");
  symlink("../../host/secret.txt", "work/out/host-rel");
  symlink("dir", "work/out/dirlink");
  ASSERT_EQ(::mkfifo(path("work/out/fifo").c_str(), 0644), 0);
  // Making a device node takes privileges a test run may lack.
  const bool have_dev = ::mknod(path("work/out/dev").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  opened.insert(opened.end(), {"out/abs", "out/rel", "out/../out/abs"});
  refused.insert(refused.end(), {
                                    {"out/shadow", IsOutsidePath},
                                    {"out/passwd", IsOutsidePath},
                                    {"out/root", IsOutsidePath},
                                    {"out/null", IsOutsidePath},
                                    {"out/host", IsOutsidePath},
                                    {"out/host-rel", IsOutsidePath},
                                    {"out/dirlink", isDirectory},
                                    {"out/fifo", isOtherNonRegular},
                                    {have_dev ? "out/dev" : "out/fifo", isOtherNonRegular},
                                });
#else
  // A device name is a device in every folder: never a regular file.
  refused.insert(refused.end(), {{"out/NUL", isOtherNonRegular}, {"out/con", isOtherNonRegular}});
#endif

  for (const std::string& p : opened) {
    auto f = OpenRegularInTree(work_, p, kJobWorkspace);
    ASSERT_TRUE(f.ok()) << p << ": " << f.error().Message();
    EXPECT_EQ(readFd(f->fd.get()), "real") << p;
    EXPECT_EQ(f->info.st_size, 4) << p;
    EXPECT_EQ(f->shown, path("work/out/real.txt"));
  }
  for (const auto& c : refused) {
    auto f = OpenRegularInTree(work_, c.path, kJobWorkspace);
    ASSERT_FALSE(f.ok()) << c.path;
    EXPECT_TRUE(c.kind(f.error())) << c.path << ": " << f.error().Message();
  }
#if !defined(_WIN32)
  // The cache tree is seen by no container: "/workspace/..." leads out.
  auto f = OpenRegularInTree(work_, "out/abs", kRunnerTree);
  ASSERT_FALSE(f.ok());
  EXPECT_TRUE(IsOutsidePath(f.error())) << f.error().Message();
#endif
}

TEST_F(TreeFileTest, ReplaceInTreeSwapsTheFileWholeAndCleansUp) {
#if !defined(_WIN32)
  symlink(path("host/secret.txt"), "work/cached");
#else
  // Making links takes a privilege there: an older file stands at the name.
  put("work/cached", "old content, longer than the new one");
#endif
  auto err = ReplaceInTree(work_, "cached", kRunnerTree, 0644, [](int fd, const std::string&) {
    return ::write(fd, "new", 3) == 3 ? base::Error() : base::Error("short write");
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(typeOf("work/cached"), sys::EntryType::file);
#if !defined(_WIN32)  // no mode bits there
  EXPECT_EQ(modeOf("work/cached") & 07777, 0644u);
#endif
  EXPECT_EQ(get("work/cached"), "new");

  // A failing fill leaves the old file and no temporary file behind.
  err = ReplaceInTree(work_, "cached", kRunnerTree, 0644,
                      [](int, const std::string&) { return base::Error("disk full"); });
  EXPECT_EQ(err.Message(), "disk full");
  EXPECT_EQ(get("work/cached"), "new");
  EXPECT_EQ(names("work"), std::vector<std::string>{"cached"});

#if !defined(_WIN32)
  // The parent may not be a link that leaves the tree.
  symlink(path("host/dir"), "work/linked");
  err = ReplaceInTree(work_, "linked/x", kRunnerTree, 0644,
                      [](int, const std::string&) { return base::Error(); });
  EXPECT_TRUE(IsOutsidePath(err)) << err.Message();
#endif
  expectHostUntouched();
}

}  // namespace
}  // namespace vantrel::runner::tree
