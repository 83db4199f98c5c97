#include "runner/cache/cache_lease.h"

#include <gtest/gtest.h>

namespace vantrel::runner::cache {
namespace {

TEST(CacheLeasesTest, AFolderIsInUseWhileALeaseLiesOnItBelowOrAboveIt) {
  CacheLeases leases;
  auto lease = leases.Take("/data/cache/17/main");
  struct Case {
    std::string dir;
    bool want;
  } cases[] = {
      {"/data/cache/17/main", true},
      {"/data/cache/17/main/", true},
      {"/data/cache/17/./x/../main", true},
      {"/data/cache/17", true},            // the repository folder the pruning removes
      {"/data/cache", true},               // the root above it
      {"/data/cache/17/main/deps", true},  // inside the leased folder
      {"/data/cache/17/other", false},
      {"/data/cache/1", false},  // a prefix of the name is not a parent
      {"/data/cache/170", false},
      {"/data/cache/17/mai", false},
  };
  for (const auto& c : cases) EXPECT_EQ(leases.InUse(c.dir), c.want) << c.dir;
  lease.Release();
  EXPECT_FALSE(leases.InUse("/data/cache/17"));
}

TEST(CacheLeasesTest, LeasesAddUpAndEndWithTheirOwner) {
  CacheLeases leases;
  {
    auto first = leases.Take("/c/1/k");
    CacheLeases::Lease moved;
    {
      auto second = leases.Take("/c/1/k/");
      moved = std::move(second);
    }
    EXPECT_TRUE(leases.InUse("/c/1"));  // the moved lease still holds
    first.Release();
    first.Release();  // a second release does not end someone else's
    EXPECT_TRUE(leases.InUse("/c/1"));
  }
  EXPECT_FALSE(leases.InUse("/c/1"));
}

TEST(CacheLeasesTest, DetachRunsOnlyForFoldersNotInUse) {
  CacheLeases leases;
  auto lease = leases.Take("/c/1/k");
  int calls = 0;
  auto detach = [&] {
    ++calls;
    return true;
  };
  EXPECT_FALSE(leases.DetachUnlessInUse("/c/1", detach));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(leases.DetachUnlessInUse("/c/2", detach));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(leases.DetachUnlessInUse("/c/3", [] { return false; }));  // the detach's own outcome
  lease.Release();
  EXPECT_TRUE(leases.DetachUnlessInUse("/c/1", detach));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vantrel::runner::cache
