/*
 * Checks how the host's memory, disk space and processor count are measured. Parsing of meminfo
 * text and the upward walk for a file system run on made-up input, so their results are exact.
 * Detect runs against the real machine, where the tests compare with a second measurement or ask
 * only for plausible bounds. The last test fixes the JSON form of the result.
 */
#include "runnercfg/hardware.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "runnercfg/hardware_host.h"
#include "sys/fs.h"
#include "testutil/temp_dir.h"

namespace vantrel::runnercfg {
namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

// TearDown deletes the tree itself, so a removal that fails also fails the test.
class TempDir : public testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }
  void TearDown() override { ASSERT_TRUE(sys::RemoveAll(dir_).ok()); }
  testutil::TempDir tmp_{"vantrel-hardware-"};
  std::string dir_;
};

// A trimmed /proc/meminfo of a 16 GB machine.
constexpr const char* kMeminfo =
    "MemTotal:       16314372 kB\n"
    "MemFree:         1089828 kB\n"
    "MemAvailable:    9826400 kB\n"
    "Buffers:          512332 kB\n"
    "SwapTotal:       2097148 kB\n"
    "HugePages_Total:       0\n";

// The result is in bytes, and 0 stands for no usable value. 18014398509481984 kB is 2^54 * 1024 =
// 2^64 bytes, one past the uint64_t range.
TEST(MeminfoTest, TotalMemoryFromTheMemTotalLine) {
  struct Case {
    std::string text;
    uint64_t bytes;
  } cases[] = {
      {kMeminfo, 16314372ull * 1024},
      {"MemFree: 5 kB\nMemTotal: 2048 kB", 2048 * 1024},  // not first, no final line break
      {"MemTotal:\t  1 kB  \n", 1024},
      {"MemTotal: 4096\n", 4096},  // no unit: bytes
      {"MemFree: 1089828 kB\nSwapTotal: 2097148 kB\n", 0},
      {"MemTotal: kB\n", 0},
      {"MemTotal: 12x kB\n", 0},
      {"MemTotal: 100 MB\n", 0},
      {"MemTotal: 99999999999999999999 kB\n", 0},  // does not fit
      {"MemTotal: 18014398509481984 kB\n", 0},     // fits, but not once in bytes
      {"XMemTotal: 100 kB\n", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(memTotalFromMeminfo(c.text), c.bytes) << testing::PrintToString(c.text);
  }
}

TEST_F(TempDir, MeminfoFixtureFile) {
  std::string path = dir_ + "/meminfo";
  ASSERT_TRUE(sys::WriteFile(path, kMeminfo, 0644).ok());
  EXPECT_EQ(memTotalFromFile(path), 16314372ull * 1024);
  EXPECT_EQ(memTotalFromFile(dir_ + "/missing"), 0u);
}

TEST(DiskSpaceNearTest, WalksUpUntilAFileSystemAnswers) {
  struct Case {
    std::string dir;
    std::string answers;  // the one path that has a file system; "" for none
    std::vector<std::string> asked;
    uint64_t available;
  } cases[] = {
      {"/srv/runner/work", "/srv/runner/work", {"/srv/runner/work"}, 7},
      {"/srv/runner/work", "/srv", {"/srv/runner/work", "/srv/runner", "/srv"}, 7},
      {"/srv/runner/work/", "/srv/runner", {"/srv/runner/work/", "/srv/runner/work", "/srv/runner"}, 7},
      {"/a/b", "", {"/a/b", "/a", "/"}, 0},
      {"work/x", ".", {"work/x", "work", "."}, 7},
      {"work", "", {"work", "."}, 0},
      {"", "", {""}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    std::vector<std::string> asked;
    // Logs each path before answering, so the test sees the order of the walk and where it stops.
    // A trailing slash costs one extra question, as the parent of /srv/runner/work/ is
    // /srv/runner/work. A relative path ends at "." and an absolute one at "/", while an empty
    // path is asked once.
    auto usage = [&](const std::string& path) -> base::Result<diskusage::Space> {
      asked.push_back(path);
      if (path != c.answers || c.answers.empty()) return base::Error("statvfs " + path + ": no such file");
      return diskusage::Space{7, 9};
    };
    diskusage::Space got = diskSpaceNear(c.dir, usage);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(got.Available, c.available);
    EXPECT_EQ(got.Total, c.available == 0 ? 0u : 9u);
  }
}

TEST_F(TempDir, DetectOnAWorkDirectoryNotMadeYetMeasuresItsParent) {
  Hardware hw = Detect(dir_ + "/data/work");
  auto want = diskusage::Usage(dir_);
  ASSERT_TRUE(want.ok()) << want.error().Message();
  // The total is compared exactly. Free space is read twice and each reading is cut to whole GiB,
  // so even a small change across a boundary shows as 1.
  EXPECT_EQ(hw.DiskSize, static_cast<int64_t>(want->Total / kGiB));
  EXPECT_GT(hw.DiskSize, 0);
  // Free space moves while other programs write.
  EXPECT_NEAR(static_cast<double>(hw.DiskFree), static_cast<double>(want->Available / kGiB), 1);
  EXPECT_LE(hw.DiskFree, hw.DiskSize);
}

TEST(DetectTest, RealHostHasProcessorsAndMemory) {
  Hardware hw = Detect("/");
  EXPECT_GE(hw.CPUs, 1);
  // hardware_concurrency may return 0 when the count is not known, which gives no bound to compare
  // with.
  if (unsigned online = std::thread::hardware_concurrency(); online > 0) {
    EXPECT_LE(hw.CPUs, static_cast<int64_t>(online));
  }
  EXPECT_GT(hw.MemoryMB, 0);
  EXPECT_GT(hw.DiskSize, 0);
}

TEST(DetectTest, NoPathMeansNoDisk) {
  Hardware hw = Detect("");
  EXPECT_EQ(hw.DiskFree, 0);
  EXPECT_EQ(hw.DiskSize, 0);
  EXPECT_GE(hw.CPUs, 1);
}

TEST(HardwareTest, JSONUsesTheFieldNamesInOrder) {
  Hardware hw{8, 16384, 200, 500};
  EXPECT_EQ(ToJSON(hw).dump(), R"({"CPUs":8,"MemoryMB":16384,"DiskFree":200,"DiskSize":500})");
}

}  // namespace
}  // namespace vantrel::runnercfg
