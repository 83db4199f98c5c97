/*
 * Compares whole argument lists for the container client, without running it, so order counts as
 * much as content. JobRunInvocation hands back arguments without the variables plus a position;
 * putting the -e flags in at that position must give the very list JobRunArgs builds. The second
 * test pins the complete list for the container that changes the owner of a job's workspace.
 */
#include "runner/docker/run_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::runner::docker {
namespace {

using Args = std::vector<std::string>;

// The variables' flags go where JobRunArgs puts the names: after the
// operator's options, before the entry point, whatever comes before.
TEST(JobRunInvocationTest, VariablesGoWhereJobRunArgsPutsTheirNames) {
  // With a cidfile the list starts with another flag, which shifts what follows; env_at has to
  // move along, so a fixed index would fail in one of the two rounds.
  for (const std::string cidfile : {"", "/tmp/vantrel-cid-1/cid"}) {
    SCOPED_TRACE(cidfile);
    JobRun run{"vantrel-job-9", "n", "/w", {"--cpus", "2"}, true, "img", "/workspace/s.sh", cidfile};
    Invocation inv = JobRunInvocation(run, "ab12", {{"B", "2"}, {"A", "1"}});
    EXPECT_EQ(inv.vars, (std::vector<Var>{{"B", "2"}, {"A", "1"}}));
    Args named = inv.args;
    // B stays before A on both sides: the variables keep the caller's order and are not sorted.
    // Their values stay out of the arguments.
    named.insert(named.begin() + static_cast<std::ptrdiff_t>(inv.env_at), {"-e", "B", "-e", "A"});
    EXPECT_EQ(named, JobRunArgs(run, "ab12", {"B", "A"}));
    // Has to stop the test, as the next lines index with env_at.
    ASSERT_LT(inv.env_at, inv.args.size());
    EXPECT_EQ(inv.args[inv.env_at], "--entrypoint");
    EXPECT_EQ(inv.args[inv.env_at - 1], "never");
    EXPECT_EQ(inv.args[1], cidfile.empty() ? "--name" : "--cidfile");
    EXPECT_FALSE(inv.stream);
  }
}

// The hand-back container: the job's image is one argument where an image
// goes; the command is fixed, with no network, root inside, and links
// left as links.
TEST(ReclaimArgsTest, FixedAroundTheJobsImage) {
  // An image name that looks like an option. It has to stand after the bare double dash, where
  // option parsing has ended, or docker would read it as a flag.
  const std::string image = "--privileged";
  const std::string ws = "/data/work/7";
  auto args = ReclaimArgs("abc123", image, "vantrel-job-7", ws, "998:105");
  const std::vector<std::string> want = {"run",
                                         "--rm",
                                         "--name",
                                         "vantrel-job-7-chown",
                                         "--label",
                                         "vantrel.runner=abc123",
                                         "--network",
                                         "none",
                                         "--pull",
                                         "never",
                                         "--user",
                                         "0:0",
                                         "--cap-drop",
                                         "ALL",
                                         "--cap-add",
                                         "CHOWN",
                                         "--cap-add",
                                         "DAC_OVERRIDE",
                                         "--security-opt",
                                         "no-new-privileges",
                                         "-v",
                                         ws + ":/workspace",
                                         "--entrypoint",
                                         "chown",
                                         "--",
                                         image,
                                         "-R",
                                         "-h",
                                         "998:105",
                                         "/workspace"};
  EXPECT_EQ(args, want);
}

}  // namespace
}  // namespace vantrel::runner::docker
