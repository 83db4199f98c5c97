/*
 * Checks the disk usage query against the standard library's reading of the same file system, then
 * with a file instead of a directory and with paths that cannot be resolved. The fixture gives
 * each of its tests a temporary directory.
 */
#include "diskusage/diskusage.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sys/fs.h"
#include "testutil/temp_dir.h"

namespace vantrel::diskusage {
namespace {

#if defined(_WIN32)
constexpr const char* kCall = "GetDiskFreeSpaceEx";
#else
// The error message starts with the name of the system call, which differs by platform.
constexpr const char* kCall = "statvfs";
#endif

class UsageTest : public testing::Test {
 protected:
  testutil::TempDir tmp_{"vantrel-diskusage-"};
  // Refers into tmp_, so it must be declared after it.
  const std::string& dir_ = tmp_.path();
};

TEST_F(UsageTest, MatchesTheFileSystemOfTheDirectory) {
  auto got = Usage(dir_);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // The standard library reads the same counters on its own.
  auto want = std::filesystem::space(dir_);
  EXPECT_EQ(got->Total, want.capacity);
  EXPECT_GT(got->Total, 0u);
  EXPECT_LE(got->Available, got->Total);
  // Free space moves while other programs write; allow a little drift.
  uint64_t drift =
      got->Available > want.available ? got->Available - want.available : want.available - got->Available;
  // The limit is 1 GiB.
  EXPECT_LT(drift, uint64_t{1} << 30);
}

TEST_F(UsageTest, AFileReportsItsFileSystem) {
  std::string file = dir_ + "/f";
  ASSERT_TRUE(sys::WriteFile(file, "x", 0644).ok());
  auto of_file = Usage(file);
  auto of_dir = Usage(dir_);
  ASSERT_TRUE(of_file.ok()) << of_file.error().Message();
  ASSERT_TRUE(of_dir.ok());
  // Total alone is compared, because free space may change between the two calls.
  EXPECT_EQ(of_file->Total, of_dir->Total);
}

TEST_F(UsageTest, MissingPathIsAnError) {
  std::string missing = dir_ + "/not/there";
  auto got = Usage(missing);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), std::string(kCall) + " " + missing + ": no such file or directory");
  EXPECT_TRUE(sys::IsNotExist(got.error()));
}

TEST(Usage, EmptyPathIsAnError) { EXPECT_FALSE(Usage("").ok()); }

}  // namespace
}  // namespace vantrel::diskusage
