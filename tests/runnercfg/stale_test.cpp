#include "runnercfg/stale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "sys/fs.h"
#include "testutil/platform.h"
#include "testutil/temp_dir.h"

namespace vantrel::runnercfg {
namespace {

// A removal that fails for the paths in `keep` and removes the rest.
StaleTrees::RemoveFunc failingFor(const std::set<std::string>* keep) {
  return [keep](const std::string& path) {
    if (keep->count(path) != 0) return base::Error("remove " + path + ": permission denied");
    return RemoveTree(path);
  };
}

class StaleTest : public testing::Test {
 protected:
  void SetUp() override {
    work_ = sys::JoinPath(tmp_.path(), "work");
    ASSERT_TRUE(sys::MkdirAll(work_ + "/7/src", 0755).ok());
    write(work_ + "/7/src/live", 100);
    ASSERT_TRUE(sys::MkdirAll(work_ + "/8.stale-1/a/b", 0755).ok());
    write(work_ + "/8.stale-1/a/b/f", 1000);
    write(work_ + "/8.stale-1/g", 24);
    ASSERT_TRUE(sys::MkdirAll(work_ + "/9.stale-2", 0755).ok());
  }
  void write(const std::string& path, size_t n) {
    ASSERT_TRUE(sys::WriteFile(path, std::string(n, 'x'), 0644).ok());
  }
  testutil::TempDir tmp_{"vantrel-stale-"};
  std::string work_;
};

// At start the trees moved aside are tried; those that stay are recorded
// with the sizes of their files, a live workspace and a link's target do
// not count, and the figure is what was measured then: files added to a
// tree later are not seen, since the figure is never walked again.
TEST_F(StaleTest, AdoptMeasuresOnceWhatStays) {
  VANTREL_SKIP_ON_WINDOWS("makes a symbolic link");
  write(tmp_.path() + "/big", 5000);
  std::filesystem::create_symlink(tmp_.path() + "/big", work_ + "/9.stale-2/link");
  std::set<std::string> keep{work_ + "/8.stale-1", work_ + "/9.stale-2"};
  StaleTrees stale(failingFor(&keep));
  EXPECT_EQ(stale.Figure().Count, 0);

  StaleTrees::Adopted found = stale.Adopt(base::Context::Background(), work_);
  EXPECT_TRUE(found.removed.empty());
  std::vector<std::string> stay = found.stay;
  std::sort(stay.begin(), stay.end());
  EXPECT_EQ(stay, (std::vector<std::string>{work_ + "/8.stale-1", work_ + "/9.stale-2"}));
  StaleWork got = stale.Figure();
  EXPECT_EQ(got.Count, 2);
  EXPECT_EQ(got.Bytes, 1024);
  Status st;
  st.Stale = got;
  EXPECT_EQ(ToJSON(st)["stale_work"].dump(), R"({"count":2,"bytes":1024})");

  write(work_ + "/8.stale-1/later", 4096);
  EXPECT_EQ(stale.Figure().Bytes, 1024);
  EXPECT_EQ(*sys::TypeOf(work_ + "/7/src/live"), sys::EntryType::file);
}

// A retry removes what can be removed now and forgets it; what still
// stays keeps its figure until a later retry takes it.
TEST_F(StaleTest, RetryForgetsWhatWent) {
  std::set<std::string> keep{work_ + "/8.stale-1", work_ + "/9.stale-2"};
  StaleTrees stale(failingFor(&keep));
  ASSERT_EQ(stale.Adopt(base::Context::Background(), work_).stay.size(), 2u);
  EXPECT_TRUE(stale.Retry(base::Context::Background()).empty());
  EXPECT_EQ(stale.Figure().Count, 2);

  keep.erase(work_ + "/8.stale-1");
  EXPECT_EQ(stale.Retry(base::Context::Background()), std::vector<std::string>{work_ + "/8.stale-1"});
  EXPECT_TRUE(sys::IsNotExist(sys::TypeOf(work_ + "/8.stale-1").error()));
  StaleWork got = stale.Figure();
  EXPECT_EQ(got.Count, 1);
  EXPECT_EQ(got.Bytes, 0);

  keep.clear();
  EXPECT_EQ(stale.Retry(base::Context::Background()), std::vector<std::string>{work_ + "/9.stale-2"});
  EXPECT_EQ(stale.Figure().Count, 0);
  EXPECT_TRUE(stale.Retry(base::Context::Background()).empty());
}

// With the real removal, a tree moved aside goes at start, read-only
// directories in it too; only the live workspace stays.
TEST_F(StaleTest, AdoptRemovesWhatItCan) {
  ASSERT_TRUE(sys::SetMode(work_ + "/8.stale-1/a", 0555).ok());
  StaleTrees stale;
  StaleTrees::Adopted found = stale.Adopt(base::Context::Background(), work_);
  std::sort(found.removed.begin(), found.removed.end());
  EXPECT_EQ(found.removed, (std::vector<std::string>{work_ + "/8.stale-1", work_ + "/9.stale-2"}));
  EXPECT_TRUE(found.stay.empty());
  EXPECT_EQ(stale.Figure().Count, 0);
  EXPECT_TRUE(sys::IsNotExist(sys::TypeOf(work_ + "/8.stale-1").error()));
  EXPECT_TRUE(sys::IsNotExist(sys::TypeOf(work_ + "/9.stale-2").error()));
  EXPECT_EQ(*sys::TypeOf(work_ + "/7/src/live"), sys::EntryType::file);
  // A work directory that is not there holds nothing.
  EXPECT_TRUE(stale.Adopt(base::Context::Background(), tmp_.path() + "/none").removed.empty());
}

// A service that is stopping tries nothing more: the trees not tried are
// recorded as they are, for the next start.
TEST_F(StaleTest, DoneContextTriesNothing) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  StaleTrees stale;
  StaleTrees::Adopted found = stale.Adopt(ctx, work_);
  EXPECT_TRUE(found.removed.empty());
  EXPECT_EQ(found.stay.size(), 2u);
  EXPECT_EQ(stale.Figure().Bytes, 1024);
  EXPECT_TRUE(stale.Retry(ctx).empty());
  EXPECT_EQ(*sys::TypeOf(work_ + "/8.stale-1/g"), sys::EntryType::file);
  EXPECT_EQ(stale.Retry(base::Context::Background()).size(), 2u);
}

// Add measures the tree it is given once.
TEST_F(StaleTest, AddMeasuresTheTree) {
  StaleTrees stale;
  stale.Add(work_ + "/8.stale-1");
  EXPECT_EQ(stale.Figure().Count, 1);
  EXPECT_EQ(stale.Figure().Bytes, 1024);
  EXPECT_EQ(MeasureTree(work_ + "/7"), 100);
  EXPECT_EQ(MeasureTree(work_ + "/none"), 0);
}

}  // namespace
}  // namespace vantrel::runnercfg
