/*
 * Tests the file helpers against a real file system: each FsTest case builds its files under its
 * own temporary directory, calls a helper, then reads content, mode or error text back. The modes
 * are read with plain system calls instead of the library under test. The umask belongs to the
 * whole process, so cases whose expected modes depend on it set it first. Checks of mode bits and
 * symbolic links run on POSIX only, while the path cases at the end touch no disk.
 */
#include "sys/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/format.h"
#include "testutil/platform.h"
#include "testutil/temp_dir.h"

namespace vantrel::sys {

using base::Error;
using base::Format;
namespace {

class FsTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }
  // Runs after each case, so RemoveAll must also cope with whatever links, odd modes and nested
  // directories that case left behind.
  void TearDown() override { ASSERT_TRUE(RemoveAll(dir_).ok()); }
  testutil::TempDir tmp_{"vantrel-fs-"};
  std::string dir_;
};

// Keeps the set-id and sticky bits as well as the permissions, so a stray special bit fails a
// comparison. It follows links. A failed stat is recorded without ending the test, and the zeroed
// struct then yields mode 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(FsTest, MissingFileErrorNamesPathAndIsNotExist) {
  auto r = ReadFile(dir_ + "/missing");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "open " + dir_ + "/missing: no such file or directory");
  EXPECT_TRUE(IsNotExist(r.error()));
}

TEST_F(FsTest, WriteFileSetsModeOnlyWhenCreating) {
  VANTREL_SKIP_ON_WINDOWS("file modes");
  ::umask(022);
  std::string p = dir_ + "/f";
  ASSERT_TRUE(WriteFile(p, "one", 0600).ok());
  EXPECT_EQ(modeOf(p), 0600u);
  // The mode now differs from the 0600 passed to the second write, so 0644 afterwards shows that
  // an existing file keeps its own mode.
  ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
  ASSERT_TRUE(WriteFile(p, "two", 0600).ok());
  EXPECT_EQ(modeOf(p), 0644u);
  EXPECT_EQ(*ReadFile(p), "two");
}

TEST_F(FsTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  ::umask(022);
  std::string p = dir_ + "/settings.json";
  // The old text is longer than the new, so an overwrite in place without truncation would leave a
  // tail behind "new". Its mode differs too, which shows that the mode comes from the call and not
  // from the replaced file.
  ASSERT_TRUE(WriteFile(p, "old content that is longer", 0644).ok());
  ASSERT_TRUE(WriteFileAtomic(p, p + ".tmp", "new", 0600).ok());
  EXPECT_EQ(*ReadFile(p), "new");
#if !defined(_WIN32)  // Windows keeps access rights in an ACL, not in the mode bits
  EXPECT_EQ(modeOf(p), 0600u);
#endif
  EXPECT_TRUE(IsNotExist(ReadFile(p + ".tmp").error()));
  // A failed rename (target is a non-empty directory) removes the temporary.
  ASSERT_TRUE(MkdirAll(dir_ + "/d/x", 0755).ok());
  EXPECT_FALSE(WriteFileAtomic(dir_ + "/d", dir_ + "/d.tmp", "x", 0600).ok());
  EXPECT_TRUE(IsNotExist(ReadFile(dir_ + "/d.tmp").error()));
}

// Secrets go through the temporary file: whatever stood there before must
// neither receive them (a link to elsewhere) nor show them to whoever held
// it open (a stale world-readable file).
#if !defined(_WIN32)
TEST_F(FsTest, AtomicWriteNeverWritesThroughWhatStoodAtTheTemporaryPath) {
  ::umask(022);
  const std::string p = dir_ + "/config.yml";
  const std::string tmp = p + ".tmp";
  const std::string outside = dir_ + "/outside";
  ASSERT_TRUE(WriteFile(outside, "keep", 0600).ok());
  ASSERT_EQ(::symlink(outside.c_str(), tmp.c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(p, tmp, "token: secret\n", 0600).ok());
  EXPECT_EQ(*ReadFile(outside), "keep");
  EXPECT_EQ(modeOf(outside), 0600u);
  EXPECT_EQ(*ReadFile(p), "token: secret\n");
  struct stat st {};
  // lstat, because stat would follow a link moved into place and report the regular file behind
  // it.
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // A stale temporary file, world-readable and held open by someone.
  ASSERT_TRUE(WriteFile(tmp, "", 0666).ok());
  // Creation under umask 022 cuts 0666 to 0644; chmod ignores the umask and gives the full mode.
  ASSERT_EQ(::chmod(tmp.c_str(), 0666), 0);
  int held = ::open(tmp.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(WriteFileAtomic(p, tmp, "token: newer secret\n", 0600).ok());
  char buf[64];
  // The descriptor stays bound to the old, empty file, so a read of 0 means end of file. Had the
  // temporary been reused, the 20 bytes of the new content would show up here.
  EXPECT_EQ(::read(held, buf, sizeof buf), 0);  // its file never got the data
  ::close(held);
  EXPECT_EQ(*ReadFile(p), "token: newer secret\n");
  EXPECT_EQ(modeOf(p), 0600u);
  EXPECT_TRUE(IsNotExist(ReadFile(tmp).error()));
}
#else
TEST_F(FsTest, AtomicWriteNeverWritesThroughWhatStoodAtTheTemporaryPath) {
  GTEST_SKIP() << "POSIX only: symbolic links and world-readable modes";
}
#endif

TEST_F(FsTest, AtomicWriteGivesExactlyTheModeWhateverTheUmask) {
  VANTREL_SKIP_ON_WINDOWS("file modes and the umask");
  // With this mask a plain create turns 0644 into 0600, which is also the old file's mode, so
  // neither relying on creation nor copying the old mode can pass.
  const mode_t old = ::umask(077);
  const std::string p = dir_ + "/settings.json";
  ASSERT_TRUE(WriteFile(p, "old", 0600).ok());
  ASSERT_TRUE(WriteFileAtomic(p, p + ".tmp", "new", 0644).ok());
  ::umask(old);
  EXPECT_EQ(modeOf(p), 0644u);
  EXPECT_EQ(*ReadFile(p), "new");
}

TEST_F(FsTest, MkdirAllCreatesParentsAndRejectsFiles) {
  ::umask(022);
  ASSERT_TRUE(MkdirAll(dir_ + "/a/b/c", 0755).ok());
#if !defined(_WIN32)  // no mode bits on Windows
  // Looks at a directory made on the way, not the last one: parents get the requested mode as
  // well.
  EXPECT_EQ(modeOf(dir_ + "/a/b"), 0755u);
#endif
  // Directories that already exist count as success, and a trailing slash adds no empty component.
  ASSERT_TRUE(MkdirAll(dir_ + "/a/b/c/", 0755).ok());
  ASSERT_TRUE(WriteFile(dir_ + "/file", "", 0644).ok());
  Error err = MkdirAll(dir_ + "/file/sub", 0755);
  ASSERT_FALSE(err.ok());
  // The error names the component that stands in the way, not the full path asked for.
  EXPECT_EQ(err.Message(), "mkdir " + dir_ + "/file: not a directory");
}

#if !defined(_WIN32)
TEST_F(FsTest, RemoveAllDoesNotFollowLinks) {
  ASSERT_TRUE(MkdirAll(dir_ + "/keep", 0755).ok());
  ASSERT_TRUE(WriteFile(dir_ + "/keep/precious", "x", 0644).ok());
  ASSERT_TRUE(MkdirAll(dir_ + "/gone", 0755).ok());
  ASSERT_EQ(::symlink((dir_ + "/keep").c_str(), (dir_ + "/gone/link").c_str()), 0);
  ASSERT_TRUE(RemoveAll(dir_ + "/gone").ok());
  EXPECT_EQ(*ReadFile(dir_ + "/keep/precious"), "x");
  // A path that is already absent counts as removed.
  EXPECT_TRUE(RemoveAll(dir_ + "/never-existed").ok());
}
#else
TEST_F(FsTest, RemoveAllDoesNotFollowLinks) {
  GTEST_SKIP() << "POSIX only: making a symbolic link on Windows takes a privilege";
}
#endif

// The system call would see only the text before the NUL: "<dir>/keep\0x"
// would be "<dir>/keep".
TEST_F(FsTest, PathsWithANulByteAreRefusedBeforeAnySystemCall) {
  const std::string keep = dir_ + "/keep";
  ASSERT_TRUE(WriteFile(keep, "kept", 0600).ok());
  // The explicit length 6 covers the NUL and the five characters after it; without it the literal
  // would end at the NUL and add nothing.
  const std::string cut = keep + std::string("\0/../x", 6);
  EXPECT_EQ(RemoveAll(cut).Message(), Format("remove %q: path holds a NUL byte", cut));
  EXPECT_FALSE(WriteFile(cut, "hostile", 0644).ok());
  EXPECT_FALSE(WriteFileAtomic(cut, dir_ + "/tmp", "hostile", 0644).ok());
  // Target and temporary path are each tried with the NUL, since a check of just one would let the
  // other through.
  EXPECT_FALSE(WriteFileAtomic(dir_ + "/other", cut, "hostile", 0644).ok());
  EXPECT_FALSE(MkdirAll(cut, 0755).ok());
  auto read = ReadFile(cut);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().Message().find("holds a NUL byte"), std::string::npos);
  // A path cut at the NUL would have hit this file: removed, overwritten, or replaced by one with
  // mode 0644.
  auto kept = ReadFile(keep);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, "kept");
#if !defined(_WIN32)  // no mode bits there
  EXPECT_EQ(modeOf(keep), 0600u);
#endif
}

TEST(PathTest, DirAndJoin) {
  struct {
    const char* in;
    const char* dir;
  } dirs[] = {{"/etc/x/config.yml", "/etc/x"},
              {"config.yml", "."},
              {"/config.yml", "/"},
              {"a//b", "a"},
              {"/a/b/", "/a"}};
  // A bare name gives ".", the root keeps its slash, a doubled separator goes whole, and a
  // trailing slash is dropped before the last component, so "/a/b/" gives "/a".
  for (auto& c : dirs) EXPECT_EQ(Dir(c.in), c.dir) << c.in;
  EXPECT_EQ(JoinPath("/var/lib", "ui-token"), "/var/lib/ui-token");
  EXPECT_EQ(JoinPath("/var/lib/", "/ui-token"), "/var/lib/ui-token");
  // An empty directory adds no separator, which would turn a relative name into an absolute path.
  EXPECT_EQ(JoinPath("", "x"), "x");
}

// Tightening a holder of jobs' files: a missing one is made 0700, an open
// one (as an older version left it) becomes 0700, a private one stays.
TEST_F(FsTest, MakePrivateDirCreatesAndTightens) {
  VANTREL_SKIP_ON_WINDOWS("POSIX modes");
  struct Case {
    const char* name;
    int before;  // -1: missing
  };
  for (const Case& c :
       {Case{"missing/deeper", -1}, Case{"open", 0755}, Case{"group", 0750}, Case{"private", 0700}}) {
    std::string d = dir_ + "/" + c.name;
    if (c.before >= 0) {
      ASSERT_TRUE(MkdirAll(d, 0755).ok());
      // Sets the starting mode exactly, whatever the umask took from the 0755 above.
      ASSERT_EQ(::chmod(d.c_str(), static_cast<mode_t>(c.before)), 0);
    }
    ASSERT_TRUE(MakePrivateDir(d).ok()) << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
  }
}

}  // namespace

}  // namespace vantrel::sys
