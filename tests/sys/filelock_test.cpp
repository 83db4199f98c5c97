#include "sys/filelock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sys/fs.h"
#include "testutil/temp_dir.h"

namespace vantrel::sys {

namespace {

namespace fs = std::filesystem;

class FileLockTest : public testing::Test {
 protected:
  std::string path(std::string_view name) const { return JoinPath(tmp_.path(), name); }
  testutil::TempDir tmp_{"vantrel-filelock-"};
};

// The lock is of the open file, not of the process: a second open of the
// same file, here in the same process, is refused while the first holds it.
TEST_F(FileLockTest, SecondHolderIsRefusedUntilTheFirstGoes) {
  const std::string p = path("run.lock");
  {
    auto first = FileLock::TryLock(p);
    ASSERT_TRUE(first.ok()) << first.error().Message();
    auto second = FileLock::TryLock(p);
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(IsLockHeld(second.error()));
    EXPECT_EQ(second.error().Message(), "lock " + p + ": held by another process");
  }
  auto again = FileLock::TryLock(p);
  EXPECT_TRUE(again.ok()) << again.error().Message();
}

// Whoever finds the lock held can read who holds it, and a later note
// replaces an earlier one whole.
TEST_F(FileLockTest, NoteIsReadableWhileHeld) {
  const std::string p = path("run.lock");
  auto lock = FileLock::TryLock(p);
  ASSERT_TRUE(lock.ok()) << lock.error().Message();
  ASSERT_TRUE(lock->Note("123456789\n").ok());
  ASSERT_TRUE(lock->Note("42\n").ok());
  auto note = ReadLockNote(p);
  ASSERT_TRUE(note.ok()) << note.error().Message();
  EXPECT_EQ(*note, "42\n");
  auto cut = ReadLockNote(p, 1);
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(*cut, "4");
}

// A lock file left by a holder that ended is taken over, its old note
// replaced.
TEST_F(FileLockTest, LeftoverFileIsTaken) {
  const std::string p = path("run.lock");
  ASSERT_TRUE(WriteFile(p, "99999999 from a dead runner\n", 0600).ok());
  auto lock = FileLock::TryLock(p);
  ASSERT_TRUE(lock.ok()) << lock.error().Message();
  ASSERT_TRUE(lock->Note("7\n").ok());
  EXPECT_EQ(*ReadLockNote(p), "7\n");
}

TEST_F(FileLockTest, LinkIsRefusedNotFollowed) {
  const std::string target = path("elsewhere");
  ASSERT_TRUE(WriteFile(target, "keep\n", 0644).ok());
  std::error_code ec;
  fs::create_symlink(target, path("run.lock"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  auto lock = FileLock::TryLock(path("run.lock"));
  ASSERT_FALSE(lock.ok());
  EXPECT_FALSE(IsLockHeld(lock.error()));
  EXPECT_FALSE(ReadLockNote(path("run.lock")).ok());
  EXPECT_EQ(*ReadFile(target), "keep\n");
}

TEST_F(FileLockTest, NulInPathIsRefused) {
  auto lock = FileLock::TryLock(path(std::string("run\0x", 5)));
  ASSERT_FALSE(lock.ok());
  EXPECT_NE(lock.error().Message().find("NUL"), std::string::npos) << lock.error().Message();
}

TEST_F(FileLockTest, MissingDirectoryFailsWithThePath) {
  const std::string p = path("missing/run.lock");
  auto lock = FileLock::TryLock(p);
  ASSERT_FALSE(lock.ok());
  EXPECT_FALSE(IsLockHeld(lock.error()));
  EXPECT_TRUE(IsNotExist(lock.error())) << lock.error().Message();
  EXPECT_NE(lock.error().Message().find(p), std::string::npos);
}

}  // namespace

}  // namespace vantrel::sys
