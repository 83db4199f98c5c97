// Owned containers and networks against the real Docker daemon. Every test
// uses runner ids and names of its own (from the process ID), so parallel
// runs, and other runners on the same daemon, do not collide.

#include "runner/owned.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "runner/docker/docker.h"
#include "sys/process.h"
#include "testutil/docker.h"
#include "testutil/fake_processes.h"
#include "testutil/temp_dir.h"

namespace vantrel::runner {
namespace {

using namespace std::chrono_literals;
using testutil::kBusyboxImage;

sys::Exit docker(const std::vector<std::string>& args) { return testutil::RunDocker(args); }

// The process ID keeps parallel test processes apart and the counter keeps calls within one
// process apart: "b0" in process 4711 at count 0 gives "b047110".
std::string unique(const std::string& what) {
  static std::atomic<int> next{0};
  return base::Format("%s%d%d", what, ::getpid(), next++);
}

class OwnedDocker : public testing::Test {
 protected:
  void SetUp() override {
    VANTREL_REQUIRE_DOCKER();
    me_ = unique("b0");
    other_ = unique("c0");
  }
  void TearDown() override {
    // Containers go first, because Docker refuses to remove a network that a running container is
    // still attached to. Results are ignored, since a test may have removed some of these already.
    for (const auto& name : containers_) docker({"rm", "-f", name});
    for (const auto& name : networks_) docker({"network", "rm", name});
  }

  // A container `name`, running when `running`, labelled `owner` (none
  // when empty).
  JobObject container(const std::string& owner, bool running = true) {
    std::string name = unique("vantrel-test-owned-c-");
    // Noted before docker runs, so that TearDown also removes a container that was made by a call
    // that then failed.
    containers_.push_back(name);
    std::vector<std::string> args = {running ? "run" : "create"};
    if (running) args.push_back("-d");
    args.insert(args.end(), {"--name", name});
    if (!owner.empty()) args.insert(args.end(), {"--label", "vantrel.runner=" + owner});
    // Options must stand before the image, as docker takes what follows it as the container's
    // command. The sleep keeps a started container running for the length of a test.
    args.insert(args.end(), {kBusyboxImage, "sleep", "600"});
    // EXPECT, not ASSERT, because gtest's fatal assertions cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(docker(args).ok());
    return {ObjectKind::kContainer, name};
  }
  JobObject network(const std::string& owner) {
    std::string name = unique("vantrel-test-owned-n-");
    networks_.push_back(name);
    std::vector<std::string> args = {"network", "create"};
    if (!owner.empty()) args.insert(args.end(), {"--label", "vantrel.runner=" + owner});
    args.push_back(name);
    EXPECT_TRUE(docker(args).ok());
    return {ObjectKind::kNetwork, name};
  }
  static bool exists(const JobObject& o) {
    // The kind chooses the command, as a container and a network may bear the same name. A call
    // that fails counts as the object being absent.
    return docker({o.kind == ObjectKind::kNetwork ? "network" : "container", "inspect", o.name}).ok();
  }

  // The runner id the tests act as, and the id of another runner whose objects must be left alone.
  std::string me_, other_;
  std::vector<std::string> containers_, networks_;
};

TEST_F(OwnedDocker, MakeWayRemovesOnlyThisRunnersLeftovers) {
  struct Case {
    std::string what;
    JobObject object;
    bool there_after;
    std::string error;  // empty: success
  };
  std::vector<Case> cases;
  // Both kinds go through the same four situations, and the wanted error names the kind. An object
  // with no label is refused just like another runner's, and a name nobody holds is a success.
  for (bool is_network : {false, true}) {
    auto make = [&](const std::string& owner) { return is_network ? network(owner) : container(owner); };
    std::string kind = is_network ? "network " : "container ";
    JobObject mine = make(me_), theirs = make(other_), nobodys = make("");
    cases.push_back({kind + "mine", mine, false, ""});
    cases.push_back({kind + "another runner's", theirs, true,
                     "runner_system_failure: " + kind + theirs.name +
                         " already exists and does not belong to "
                         "this runner"});
    cases.push_back({kind + "unlabelled", nobodys, true,
                     "runner_system_failure: " + kind + nobodys.name +
                         " already exists and does not belong to "
                         "this runner"});
    cases.push_back({kind + "absent", {mine.kind, unique("vantrel-test-owned-absent-")}, false, ""});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The client carries this runner's id, which decides whether an object's vantrel.runner label
    // makes it the runner's own.
    base::Error err = makeWay(base::Context::Background(),
                              runner::docker::Client("docker", me_, sys::SystemProcesses()), c.object);
    EXPECT_EQ(!err.ok() ? err.Message() : "", c.error);
    EXPECT_EQ(exists(c.object), c.there_after);
  }
}

TEST_F(OwnedDocker, RemoveOwnedLeavesOtherObjectsOfTheName) {
  JobObject mine = container(me_), theirs = container(other_), nobodys = container("");
  JobObject my_net = network(me_), their_net = network(other_);
  // Nothing is returned to check here, so the outcome is read from the daemon: objects of others
  // stay without an error being raised.
  for (const auto& o : {mine, theirs, nobodys, my_net, their_net}) {
    removeOwned(base::Context::Background(), runner::docker::Client("docker", me_, sys::SystemProcesses()),
                o);
  }
  EXPECT_FALSE(exists(mine));
  EXPECT_FALSE(exists(my_net));
  EXPECT_TRUE(exists(theirs));
  EXPECT_TRUE(exists(nobodys));
  EXPECT_TRUE(exists(their_net));
}

TEST_F(OwnedDocker, RemoveLeftoversTakesEveryLabelledObjectAndNothingElse) {
  // A job network with a running service container on it, a stopped
  // container and a running one: all this runner's.
  JobObject my_net = network(me_);
  JobObject on_net = container(me_);
  // Attached to a running container, the network cannot be removed until that container is gone or
  // disconnected, so the order of removal matters to RemoveLeftovers.
  ASSERT_TRUE(docker({"network", "connect", my_net.name, on_net.name}).ok());
  // The first of these is created but never started, so a listing of running containers alone
  // would miss it.
  JobObject stopped = container(me_, false), running = container(me_);
  // Another runner's and unlabelled objects on the same daemon.
  JobObject their_net = network(other_), theirs = container(other_), nobodys = container("");
  ASSERT_TRUE(docker({"network", "connect", their_net.name, theirs.name}).ok());

  base::Error err = RemoveLeftovers(base::Context::Background(),
                                    runner::docker::Client("docker", me_, sys::SystemProcesses()));
  EXPECT_TRUE(err.ok()) << err.Message();
  for (const auto& gone : {my_net, on_net, stopped, running}) EXPECT_FALSE(exists(gone)) << gone.name;
  for (const auto& kept : {their_net, theirs, nobodys}) EXPECT_TRUE(exists(kept)) << kept.name;
  // With -a stopped containers are listed too, and -q prints only ids, so empty output means that
  // no container with the label is left.
  auto listed = docker({"ps", "-a", "-q", "--filter", "label=vantrel.runner=" + me_});
  EXPECT_EQ(base::TrimSpace(listed.out), "");

  // Nothing left: a second pass has nothing to do and does not fail.
  err = RemoveLeftovers(base::Context::Background(),
                        runner::docker::Client("docker", me_, sys::SystemProcesses()));
  EXPECT_TRUE(err.ok()) << err.Message();
}

// Places a job whose names are free or held by one object, and compares the names chosen. A single
// name held by an object not of this runner puts the suffix on the container, the network and the
// services together, so that a job's names stay alike.
TEST_F(OwnedDocker, NamesAreSuffixedOnlyWhenOneIsHeldByAnObjectNotOfThisRunner) {
  struct Case {
    std::string what;
    ObjectKind kind;  // of the object already there
    bool service;     // a service container, else the job container (for kContainer)
    // Empty makes no object, "none" makes one without a label, and "me" and "other" stand for the
    // ids of the fixture.
    std::string owner;
    bool suffixed;
    // Not looked at when the owner is empty, as no object was there. This runner's own service
    // container or network is left in place and still causes no suffix.
    bool there_after;  // placing makes way for the job container only
  } cases[] = {
      {"all free", ObjectKind::kContainer, false, "", false, false},
      {"job container this runner's", ObjectKind::kContainer, false, "me", false, false},
      {"service container this runner's", ObjectKind::kContainer, true, "me", false, true},
      {"network this runner's", ObjectKind::kNetwork, false, "me", false, true},
      {"job container another runner's", ObjectKind::kContainer, false, "other", true, true},
      {"service container another runner's", ObjectKind::kContainer, true, "other", true, true},
      {"service container unlabelled", ObjectKind::kContainer, true, "none", true, true},
      {"network another runner's", ObjectKind::kNetwork, false, "other", true, true},
      {"network unlabelled", ObjectKind::kNetwork, false, "none", true, true},
  };
  static std::atomic<int64_t> next{0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Job job;
    // A job ID for each case, so that objects of earlier cases do not hold its names. Process 4711
    // at count 3 gives 8000000471103; the nine cases stay below the 100 numbers set aside for each
    // process.
    job.ID = 8'000'000'000'000 + static_cast<int64_t>(::getpid()) * 100 + next++;
    job.Services.resize(2);
    const JobNames plain = jobNames(job);
    // For a service the second of the two names is held, so a check that looked only at the first
    // would not pass.
    JobObject there{c.kind, c.kind == ObjectKind::kNetwork ? plain.network
                            : c.service                    ? plain.services[1]
                                                           : plain.container};
    if (!c.owner.empty()) {
      std::vector<std::string> args;
      if (c.kind == ObjectKind::kNetwork) {
        networks_.push_back(there.name);
        args = {"network", "create"};
      } else {
        containers_.push_back(there.name);
        // The container is only created, since one that never ran holds its name just as well.
        args = {"create", "--name", there.name};
      }
      if (c.owner != "none")
        args.insert(args.end(), {"--label", "vantrel.runner=" + (c.owner == "me" ? me_ : other_)});
      if (c.kind == ObjectKind::kNetwork) {
        args.push_back(there.name);
      } else {
        args.insert(args.end(), {kBusyboxImage, "true"});
      }
      // Fatal, because without the object in place the case would test free names instead.
      ASSERT_TRUE(docker(args).ok()) << there.name;
    }
    PlacedNames placed = placeJob(base::Context::Background(),
                                  runner::docker::Client("docker", me_, sys::SystemProcesses()), job);
    EXPECT_TRUE(placed.err.ok()) << placed.err.Message();
    // The suffix is a dash and at most the first eight characters of the runner id: "b012345670"
    // gives "-b0123456".
    JobNames want = c.suffixed ? jobNames(job, "-" + me_.substr(0, 8)) : plain;
    EXPECT_EQ(placed.names.suffix, want.suffix);
    EXPECT_EQ(placed.names.container, want.container);
    EXPECT_EQ(placed.names.network, want.network);
    EXPECT_EQ(placed.names.services, want.services);
    if (!c.owner.empty()) {
      EXPECT_EQ(exists(there), c.there_after);
    }
  }
}

// A suffix is tried once only: with that name held by an unlabelled container as well, placing
// reports the error and removes neither container.
TEST_F(OwnedDocker, PlacingFailsWhenTheSuffixedContainerNameIsHeldToo) {
  Job job;
  // The base lies 100 billion above the one in the test before, far more than a process ID times
  // 100 adds there, so the two tests do not share job IDs.
  job.ID = 8'100'000'000'000 + static_cast<int64_t>(::getpid());
  const JobNames plain = jobNames(job), suffixed = jobNames(job, "-" + me_.substr(0, 8));
  for (const auto& name : {plain.container, suffixed.container}) {
    containers_.push_back(name);
    ASSERT_TRUE(docker({"create", "--name", name, kBusyboxImage, "true"}).ok()) << name;
  }
  PlacedNames placed = placeJob(base::Context::Background(),
                                runner::docker::Client("docker", me_, sys::SystemProcesses()), job);
  // The names are filled in even though placing failed, and they are the suffixed ones, matching
  // the container named in the error.
  EXPECT_EQ(placed.names.container, suffixed.container);
  EXPECT_TRUE(NameTaken(placed.err));
  EXPECT_EQ(placed.err.Message(), "runner_system_failure: container " + suffixed.container +
                                      " already exists and does not belong to this runner");
  EXPECT_TRUE(exists({ObjectKind::kContainer, plain.container}));
  EXPECT_TRUE(exists({ObjectKind::kContainer, suffixed.container}));
}

// Runs without the fixture, as the fake answers in place of docker and no daemon is needed.
TEST(OwnedFakeTest, ListingFailuresAreReported) {
  // Every call fails as /bin/false would; nothing but the two listings may
  // be run.
  testutil::FakeProcesses procs;
  procs.On("docker", {}, {testutil::ProcessAnswer::Exit(1)});
  base::Error err =
      RemoveLeftovers(base::Context::Background(), runner::docker::Client("docker", "abc", procs));
  ASSERT_FALSE(err.ok());
  // The error names the container listing, the first of the two to fail, although the network
  // listing is still tried after it.
  EXPECT_EQ(err.Message(), "leftovers: list containers: exit status 1");
  auto calls = procs.Calls();
  // Fatal, so that the two indexes below are in range. Exactly two calls also shows that no
  // removal is attempted after a failed listing.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, ::vantrel::runner::docker::LabelledContainersArgs("abc"));
  EXPECT_EQ(calls[1].args, ::vantrel::runner::docker::LabelledNetworksArgs(
                               "abc", ::vantrel::runner::docker::Flavour::kDocker));
}

}  // namespace
}  // namespace vantrel::runner
