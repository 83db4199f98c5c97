/*
 * Checks how a job's workspace, network and container names follow from its ID and service count,
 * and how a Claims registry keeps two jobs from holding the same one. jobObjects lists the
 * objects, claimNames takes all of them or none, and the NameClaim it returns holds them until it
 * is released or destroyed. Docker names clash only within the runner named in the claim, while a
 * workspace path clashes for whichever runner asks. Results are therefore kept in variables
 * wherever a later claim has to collide with them.
 */
#include "runner/claims.h"

#include <gtest/gtest.h>

namespace vantrel::runner {
namespace {

Job jobWithServices(int64_t id, size_t services) {
  Job job;
  job.ID = id;
  // Service containers are named by index, so default entries are enough: two services of job 42
  // give vantrel-svc-42-0 and vantrel-svc-42-1.
  job.Services.resize(services);
  return job;
}

TEST(JobObjectsTest, WorkspaceNetworkServicesAndContainer) {
  auto objects = jobObjects(jobWithServices(42, 2), "/data/work/42");
  std::vector<std::string> described;
  for (const auto& o : objects) described.push_back(describe(o));
  EXPECT_EQ(described, (std::vector<std::string>{"workspace /data/work/42", "network vantrel-42",
                                                 "container vantrel-svc-42-0", "container vantrel-svc-42-1",
                                                 "container vantrel-job-42"}));
  // A network is listed only for a job with services. With none, the workspace and the job's own
  // container remain.
  objects = jobObjects(jobWithServices(7, 0), "/w");
  described.clear();
  for (const auto& o : objects) described.push_back(describe(o));
  EXPECT_EQ(described, (std::vector<std::string>{"workspace /w", "container vantrel-job-7"}));
}

TEST(ClaimNamesTest, ASecondClaimOfAnyNameFailsAndClaimsNothing) {
  Claims claims;
  // `first` has to outlive the loop below: destroying it would free the names and every case would
  // succeed.
  auto first = claimNames(claims, jobObjects(jobWithServices(9001, 1), "/claims/a"));
  ASSERT_TRUE(first.ok()) << first.error().Message();

  struct Case {
    std::vector<JobObject> objects;
    std::string error;
  } cases[] = {
      // The same job delivered again: its workspace is the first clash.
      {jobObjects(jobWithServices(9001, 1), "/claims/a"),
       "runner_system_failure: workspace /claims/a is in use by another job of this runner"},
      // Another workspace, the same job ID.
      {jobObjects(jobWithServices(9001, 0), "/claims/b"),
       "runner_system_failure: container vantrel-job-9001 is in use by another job of this runner"},
      {{{ObjectKind::kWorkspace, "/claims/c"}, {ObjectKind::kNetwork, "vantrel-9001"}},
       "runner_system_failure: network vantrel-9001 is in use by another job of this runner"},
  };
  // The second and third cases put a free workspace ahead of the taken name. A claim that kept
  // what it had gathered before the clash would leave /claims/b or /claims/c taken and fail the
  // check after the loop.
  for (const auto& c : cases) {
    auto again = claimNames(claims, c.objects);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().Message(), c.error);
  }
  // The failed claims took nothing: their free names are still free.
  auto free_names =
      claimNames(claims, {{ObjectKind::kWorkspace, "/claims/b"}, {ObjectKind::kWorkspace, "/claims/c"}});
  EXPECT_TRUE(free_names.ok());
  // A container and a network may share a name: Docker keeps them apart.
  EXPECT_TRUE(claimNames(claims, {{ObjectKind::kContainer, "vantrel-9001"}}).ok());
}

TEST(JobNamesTest, PlainOrAllWithTheSuffix) {
  // The sixteen characters shrink to a hyphen and eight of them, ready to be appended to a name as
  // it is.
  EXPECT_EQ(nameSuffix("feedfacefeedface"), "-feedface");
  JobNames plain = jobNames(jobWithServices(42, 2));
  EXPECT_EQ(plain.container, "vantrel-job-42");
  EXPECT_EQ(plain.network, "vantrel-42");
  EXPECT_EQ(plain.services, (std::vector<std::string>{"vantrel-svc-42-0", "vantrel-svc-42-1"}));
  EXPECT_EQ(plain.suffix, "");
  JobNames suffixed = jobNames(jobWithServices(42, 2), nameSuffix("feedfacefeedface"));
  std::vector<std::string> described;
  // JobNames::objects() covers the Docker objects alone, without the workspace, in the order
  // network, services, job container.
  for (const auto& o : suffixed.objects()) described.push_back(describe(o));
  EXPECT_EQ(described, (std::vector<std::string>{
                           "network vantrel-42-feedface", "container vantrel-svc-42-0-feedface",
                           "container vantrel-svc-42-1-feedface", "container vantrel-job-42-feedface"}));
  JobNames alone = jobNames(jobWithServices(7, 0), "-feedface");
  EXPECT_EQ(alone.container, "vantrel-job-7-feedface");
  // An empty network name means no network, and objects() leaves it out, so one entry remains.
  EXPECT_EQ(alone.network, "");
  EXPECT_TRUE(alone.services.empty());
  EXPECT_EQ(alone.objects().size(), 1u);
}

TEST(ClaimNamesTest, DockerNamesAreClaimedPerRunnerWorkspacesForTheProcess) {
  Claims claims;
  auto mine = claimNames(claims, jobObjects(jobWithServices(9003, 1), "/claims/e"), "runner-a");
  ASSERT_TRUE(mine.ok()) << mine.error().Message();
  // Another runner's job of the same ID: Docker names are its own to sort
  // out on the daemon.
  auto theirs = claimNames(claims, jobObjects(jobWithServices(9003, 1), "/claims/f"), "runner-b");
  EXPECT_TRUE(theirs.ok()) << theirs.error().Message();
  // The workspace is new and there are no services, so the container name under runner-a is the
  // one thing left to clash.
  auto again = claimNames(claims, jobObjects(jobWithServices(9003, 0), "/claims/g"), "runner-a");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Message(),
            "runner_system_failure: container vantrel-job-9003 is in use by another job of this runner");
  // One path is one workspace, whichever runner asks.
  auto same_dir = claimNames(claims, {{ObjectKind::kWorkspace, "/claims/e"}}, "runner-c");
  ASSERT_FALSE(same_dir.ok());
  EXPECT_EQ(same_dir.error().Message(),
            "runner_system_failure: workspace /claims/e is in use by another job of this runner");
}

TEST(ClaimNamesTest, ReleaseAndMoveFreeTheNamesOnce) {
  Claims claims;
  const std::vector<JobObject> objects = jobObjects(jobWithServices(9002, 0), "/claims/d");
  {
    auto claim = claimNames(claims, objects);
    ASSERT_TRUE(claim.ok());
    // The claim is moved twice, by construction and by assignment, and must stay in force after
    // both. `other` ends up as the holder and frees the names when the block ends.
    NameClaim moved = std::move(claim).value();
    EXPECT_FALSE(claimNames(claims, objects).ok());
    NameClaim other;
    other = std::move(moved);
    EXPECT_FALSE(claimNames(claims, objects).ok());
    moved.Release();  // moved-from: frees nothing
    EXPECT_FALSE(claimNames(claims, objects).ok());
  }
  auto again = claimNames(claims, objects);
  ASSERT_TRUE(again.ok());
  // `again` stays in scope, so the names must come free through Release itself; a second call has
  // nothing left to free.
  again->Release();
  again->Release();
  EXPECT_TRUE(claimNames(claims, objects).ok());
}

// A registry holds only its own claims: what `run` passes down is all a
// job is kept apart from.
TEST(ClaimNamesTest, RegistriesAreApart) {
  Claims one, two;
  const std::vector<JobObject> objects = jobObjects(jobWithServices(9004, 1), "/claims/h");
  auto held = claimNames(one, objects);
  ASSERT_TRUE(held.ok());
  EXPECT_FALSE(claimNames(one, objects).ok());
  EXPECT_TRUE(claimNames(two, objects).ok());
}

}  // namespace
}  // namespace vantrel::runner
