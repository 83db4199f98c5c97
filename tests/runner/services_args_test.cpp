/*
 * Checks, without running Docker, the names derived from a job ID and the argument list for
 * starting a service container. The names feed the second step: a container name built from job
 * and index goes into serviceRunInvocation, whose result is compared word by word. Variables are
 * checked apart from the arguments, as a separate list plus the position in the arguments where
 * they belong. Each case is independent and shares no state.
 */
#include "runner/services_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::runner {
namespace {

using Args = std::vector<std::string>;

// The large job ID is 2^53 + 1, which a double cannot hold, so a detour through floating point
// would change its last digit. Index 12 shows that the index is written in full decimal form.
TEST(ServiceNames, NetworkAndContainers) {
  struct Case {
    int64_t job;
    size_t index;
    std::string network;
    std::string container;
  } cases[] = {
      {42, 0, "vantrel-42", "vantrel-svc-42-0"},
      {42, 1, "vantrel-42", "vantrel-svc-42-1"},
      {9007199254740993, 12, "vantrel-9007199254740993", "vantrel-svc-9007199254740993-12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serviceNetworkName(c.job), c.network);
    EXPECT_EQ(serviceContainerName(c.job, c.index), c.container);
  }
}

TEST(ServiceRunInvocation, ArgumentLists) {
  struct Case {
    std::string what;
    size_t index;
    Service service;
    Args args;
    // Position in args where variable flags are to be inserted. The words from "run" to the
    // network name fill positions 0 to 7, giving 8; an alias adds two words, giving 10. The entry
    // point does not move it.
    size_t env_at;
  } cases[] = {
      {"image only",
       0,
       Service{"redis:7", "", {}, {}, {}},
       {"run", "-d", "--name", "vantrel-svc-42-0", "--label", "vantrel.runner=ab12", "--network",
        "vantrel-42", "--", "redis:7"},
       8},
      {"alias",
       1,
       Service{"postgres:16", "db", {}, {}, {}},
       {"run", "-d", "--name", "vantrel-svc-42-1", "--label", "vantrel.runner=ab12", "--network",
        "vantrel-42", "--network-alias", "db", "--", "postgres:16"},
       10},
      {"entrypoint rest before command",
       0,
       Service{"img", "", {"run-server"}, {"sh", "-c"}, {}},
       {"run", "-d", "--name", "vantrel-svc-42-0", "--label", "vantrel.runner=ab12", "--network",
        "vantrel-42", "--entrypoint", "sh", "--", "img", "-c", "run-server"},
       8},
      {"command only",
       2,
       Service{"img", "cache", {"redis-server", "--port", "6380"}, {}, {}},
       {"run", "-d", "--name", "vantrel-svc-42-2", "--label", "vantrel.runner=ab12", "--network",
        "vantrel-42", "--network-alias", "cache", "--", "img", "redis-server", "--port", "6380"},
       10},
      {"single entrypoint",
       0,
       Service{"img", "", {}, {"/serve"}, {}},
       {"run", "-d", "--name", "vantrel-svc-42-0", "--label", "vantrel.runner=ab12", "--network",
        "vantrel-42", "--entrypoint", "/serve", "--", "img"},
       8},
      // Texts from the server that look like options stay values: the
      // alias and entry point follow their option, the image follows "--".
      {"option-like texts",
       0,
       Service{"--privileged", "-v", {"-x"}, {"--rm"}, {}},
       {"run", "-d", "--name", "vantrel-svc-42-0", "--label", "vantrel.runner=ab12", "--network",
        "vantrel-42", "--network-alias", "-v", "--entrypoint", "--rm", "--", "--privileged", "-x"},
       10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto inv = serviceRunInvocation(serviceContainerName(42, c.index), "vantrel-42", "ab12", c.service);
    EXPECT_EQ(inv.args, c.args);
    EXPECT_EQ(inv.env_at, c.env_at);
    // None of these services has variables, yet env_at is still set, so the position does not
    // depend on there being something to insert.
    EXPECT_TRUE(inv.vars.empty());
    EXPECT_EQ(inv.error_text, docker::ErrorText::kStderr);
    EXPECT_FALSE(inv.stream);
  }
}

TEST(ServiceRunInvocation, VariablesGoAsInvocationVarsAfterTheNetworkOptions) {
  Service service{"img", "db", {}, {"sh"}, {{"PGPASSWORD", "s3cret value"}, {"MODE", "a=b"}}};
  auto inv = serviceRunInvocation(serviceContainerName(7, 0), "vantrel-7", "ab12", service);
  EXPECT_EQ(inv.args,
            (Args{"run", "-d", "--name", "vantrel-svc-7-0", "--label", "vantrel.runner=ab12", "--network",
                  "vantrel-7", "--network-alias", "db", "--entrypoint", "sh", "--", "img"}));
  // The "-e" flags land right after the alias, before the entry point.
  EXPECT_EQ(inv.env_at, 10u);
  // The expected order is by name, so MODE precedes PGPASSWORD although the service lists them the
  // other way round. The value "a=b" stays whole despite its equals sign, and neither value shows
  // up in args.
  EXPECT_EQ(inv.vars, (std::vector<docker::Var>{{"MODE", "a=b"}, {"PGPASSWORD", "s3cret value"}}));
}

}  // namespace
}  // namespace vantrel::runner
