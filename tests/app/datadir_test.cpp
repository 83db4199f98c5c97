#include "app/datadir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/format.h"
#include "sys/file.h"
#include "sys/fs.h"
#include "sys/host.h"
#include "testutil/temp_dir.h"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;

class DataDirTest : public testing::Test {
 protected:
  std::string dir() const { return sys::JoinPath(tmp_.path(), "data"); }
  testutil::TempDir tmp_{"vantrel-datadir-"};
};

std::string refusal(const std::string& dir, const std::string& who) {
  return "data directory " + dir + " is in use by another vantrel-runner (" + who +
         "): two runners must not share one; stop that one first, or give this one a work_dir of its own";
}

// The second taker is refused with the holder's pid and leaves the note
// alone; once the first lets go, the directory is free again.
TEST_F(DataDirTest, SecondLockNamesTheHolder) {
  const std::string lock_file = sys::JoinPath(dir(), kLockFileName);
  const std::string note = base::Format("%d\n", sys::ProcessId());
  {
    auto first = lockDataDir(dir());  // the directory is made on the way
    ASSERT_TRUE(first.ok()) << first.error().Message();
    EXPECT_EQ(*sys::ReadFile(lock_file), note);
    auto second = lockDataDir(dir());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().Message(), refusal(dir(), base::Format("pid %d", sys::ProcessId())));
    EXPECT_EQ(*sys::ReadFile(lock_file), note);
  }
  EXPECT_TRUE(lockDataDir(dir()).ok());
}

// A holder that has not written its pid yet (or a note that is not one)
// is named as unknown, never with the note's bytes.
TEST_F(DataDirTest, UnreadableNoteIsAnUnknownPid) {
  auto first = lockDataDir(dir());
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_TRUE(first->Note("12\x1b[2J; rm -rf /\n").ok());
  auto second = lockDataDir(dir());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Message(), refusal(dir(), "pid unknown"));
}

// The check makes the job directories private and leaves nothing behind.
TEST_F(DataDirTest, CheckMakesTheDirectoriesAndLeavesNoProbe) {
  ASSERT_TRUE(sys::MkdirAll(sys::JoinPath(dir(), "cache"), 0755).ok());
  ASSERT_TRUE(checkDataDirs(dir()).ok());
  for (const char* name : {"work", "spool", "cache"}) {
    SCOPED_TRACE(name);
    const std::string sub = sys::JoinPath(dir(), name);
    auto entries = sys::ListDir(sub);
    ASSERT_TRUE(entries.ok()) << entries.error().Message();
    EXPECT_TRUE(entries->empty());
#if !defined(_WIN32)
    EXPECT_EQ(fs::status(sub).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  }
}

// What stands where a job directory belongs and cannot be one fails the
// check naming it.
TEST_F(DataDirTest, CheckNamesTheDirectoryItCannotUse) {
  ASSERT_TRUE(sys::MkdirAll(dir(), 0700).ok());
  ASSERT_TRUE(sys::WriteFile(sys::JoinPath(dir(), "spool"), "a file\n", 0644).ok());
  base::Error err = checkDataDirs(dir());
  ASSERT_FALSE(err.ok());
  const std::string spool = sys::JoinPath(dir(), "spool");
  EXPECT_TRUE(err.Message().starts_with("spool directory " + spool + ": ")) << err.Message();
  EXPECT_NE(err.Message().find("this runner runs as "), std::string::npos) << err.Message();
}

}  // namespace
}  // namespace vantrel::app
