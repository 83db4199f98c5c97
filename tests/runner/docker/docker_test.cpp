/*
 * Tests the wrapper around the Docker command line: how an Invocation becomes arguments,
 * environment and streamed output, and how a failed run becomes an error. Most tests write a shell
 * script in place of docker, point a Client at it and read back what the script saw. Variables
 * whose names the client itself would read travel in an env file on descriptor 3, the others as
 * "-e NAME" with the value in the client's environment. Argument builders and parsers are compared
 * by value, and the RealDockerTest cases need a daemon.
 */
#include "runner/docker/docker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "base/format.h"
#include "runner/docker/client.h"
#include "sys/env.h"
#include "sys/fs.h"
#include "testutil/docker.h"
#include "testutil/platform.h"
#include "testutil/temp_dir.h"

namespace vantrel::runner::docker {
namespace {

using namespace std::chrono_literals;

// The runner id of the clients below; none of them creates anything.
constexpr const char* kRunner = "0123456789abcdef";

// A stand-in client: a shell script that reports its arguments, the
// variables it was given and the content of any env file.
class FakeClient : public testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }
  void TearDown() override { ASSERT_TRUE(sys::RemoveAll(dir_).ok()); }
  // Returns the path to use as the client's program. Each call overwrites the same file, so a
  // Client made earlier would run the newest body; tests that loop build the script and the Client
  // together. Mode 0755 lets the file be started as a program.
  std::string script(const std::string& body) {
    std::string path = dir_ + "/docker";
    EXPECT_TRUE(sys::WriteFile(path, "#!/bin/sh\n" + body, 0755).ok());
    return path;
  }
  testutil::TempDir tmp_{"vantrel-docker-"};
  std::string dir_;
};

// Tests that run the stand-in client itself: a /bin/sh script reading /proc.
constexpr const char* kScriptClient = "the stand-in client is a /bin/sh script";

TEST_F(FakeClient, StreamedOutputGoesMergedOrApartAsAsked) {
  VANTREL_SKIP_ON_WINDOWS(kScriptClient);
  Invocation inv;
  Client client(script("echo out1; echo err1 >&2; echo out2\n"), kRunner, sys::SystemProcesses());
  std::string merged;
  // With `stream` alone set, both outputs reach this one callback in the order the script wrote
  // them, so err1 has to land between out1 and out2.
  inv.stream = [&](std::string_view b) { merged += b; };
  auto exit = client.RunToExit(base::Context::Background(), inv);
  ASSERT_TRUE(exit.ok()) << exit.error().Message();
  EXPECT_EQ(merged, "out1\nerr1\nout2\n");

  std::string out, err;
  inv.stream = [&](std::string_view b) { out += b; };
  // Setting `stream_err` as well is what splits the outputs; `stream` then receives standard
  // output only.
  inv.stream_err = [&](std::string_view b) { err += b; };
  exit = client.RunToExit(base::Context::Background(), inv);
  ASSERT_TRUE(exit.ok()) << exit.error().Message();
  EXPECT_EQ(out, "out1\nout2\n");
  EXPECT_EQ(err, "err1\n");
}

TEST_F(FakeClient, VariablesGoByNameWithValuesInTheEnvironment) {
  VANTREL_SKIP_ON_WINDOWS(kScriptClient);
  // Names the runner's own environment holds too: the job's value wins.
  ASSERT_TRUE(sys::SetEnv("VANTREL_SHADOWED", "runner-value").ok());
  Invocation inv;
  // The script prints each argument on a line of its own, then the variables as its shell sees
  // them, then the content of the file named after --env-file. Reading /proc/$$/environ shows the
  // environment as it was handed over, before the shell could merge duplicate names.
  Client client(
      script(
          "for a in \"$@\"; do echo \"arg:$a\"; done\n"
          "echo \"FOO=$FOO\"; echo \"MULTI=$MULTI\"; echo \"PATH=$PATH\"; echo \"DOCKER_CA=$DOCKER_CA\"\n"
          // The environment the client was started with, duplicates included.
          "echo \"shadowed:$(tr '\\0' '\\n' < /proc/$$/environ | grep '^VANTREL_SHADOWED=')\"\n"
          "while [ $# -gt 0 ]; do [ \"$1\" = --env-file ] && { echo env-file; cat \"$2\"; }; shift; done\n"),
      kRunner, sys::SystemProcesses());
  inv.args = {"run", "--rm", "--name", "vantrel-job-1", "img", "sh"};
  // Position 4 in `args` is "img", so the variable flags go between the container name and the
  // image. Docker treats whatever follows the image as the command to run in the container.
  inv.env_at = 4;
  // PATH and LD_PRELOAD would change how the client itself runs, so they belong in the env file.
  // The other four go by name, and DOCKER_CA among them shows that the DOCKER_ prefix alone does
  // not reserve a name, which lets its value keep its line breaks.
  inv.vars = {{"FOO", "bar baz"},
              {"MULTI", "a\nb"},
              {"PATH", "/evil"},
              {"LD_PRELOAD", "/x.so"},
              {"VANTREL_SHADOWED", "job-value"},
              {"DOCKER_CA", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"}};
  auto out = client.Run(base::Context::Background(), inv);
  // Unset before the first assertion that can end the test, so a failure does not leave the
  // variable to later tests in this process.
  EXPECT_TRUE(sys::UnsetEnv("VANTREL_SHADOWED").ok());
  ASSERT_TRUE(out.ok()) << out.error().Message();
  // Flags by name come first in the order given, then --env-file, then the image and its command.
  // The client still sees the runner's own PATH, while /evil shows up only as a line of the env
  // file. A single line after "shadowed:" proves that the runner's entry was replaced; had both
  // been passed, grep would have printed two.
  EXPECT_EQ(*out,
            "arg:run\narg:--rm\narg:--name\narg:vantrel-job-1\narg:-e\narg:FOO\narg:-e\narg:MULTI\n"
            "arg:-e\narg:VANTREL_SHADOWED\narg:-e\narg:DOCKER_CA\n"
            "arg:--env-file\narg:/dev/fd/3\narg:img\narg:sh\n"
            "FOO=bar baz\nMULTI=a\nb\nPATH=" +
                std::string(std::getenv("PATH")) +
                "\n"
                "DOCKER_CA=-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"
                "shadowed:VANTREL_SHADOWED=job-value\n"
                "env-file\nPATH=/evil\nLD_PRELOAD=/x.so\n");
}

TEST_F(FakeClient, ReservedValuesAreNeverInTheClientsEnvironmentOrOnDisk) {
  VANTREL_SKIP_ON_WINDOWS(kScriptClient);
  // The client's whole environment and every open descriptor's target.
  Invocation inv;
  // Here $$ is the script's shell, so the listing shows the descriptors the client was started
  // with. The sed command cuts each line down to the link's target, such as pipe:[...] or a file
  // path.
  Client client(script("env; ls -l /proc/$$/fd/ | sed 's/.*-> //'\n"), kRunner, sys::SystemProcesses());
  inv.args = {"run", "img"};
  inv.env_at = 1;
  // Both names are reserved. As plain environment variables they would send the client to the
  // job's daemon and proxy instead of the runner's.
  inv.vars = {{"DOCKER_HOST", "tcp://job-chosen:2375"}, {"HTTPS_PROXY", "http://job-proxy:1"}};
  auto out = client.Run(base::Context::Background(), inv);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(out->find("job-chosen"), std::string::npos) << *out;
  EXPECT_EQ(out->find("job-proxy"), std::string::npos) << *out;
  EXPECT_NE(out->find("pipe:["), std::string::npos) << *out;  // descriptor 3 is a pipe, not a file
  EXPECT_EQ(out->find("vantrel-env"), std::string::npos) << *out;
}

TEST(ClientReservedNameTest, OnlyNamesTheClientOrLoaderRead) {
  // Most of these are read by the client, its language runtime or the dynamic loader, so a job's
  // value in the client's environment would change the client itself. Proxy names count in either
  // letter case, and BASH_FUNC_docker%% is the form in which bash exports a function called
  // docker.
  for (std::string_view name :
       {"DOCKER_HOST", "DOCKER_AUTH_CONFIG", "DOCKER_CONFIG", "DOCKER_CONTEXT", "DOCKER_CERT_PATH",
        "DOCKER_TLS_VERIFY", "DOCKER_CLI_HINTS", "DOCKER_CONTENT_TRUST_SERVER", "DOCKER_CUSTOM_HEADERS",
        "BUILDKIT_PROGRESS", "BUILDX_BUILDER", "PATH", "HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
        "GODEBUG", "GOMAXPROCS", "GOMEMLIMIT", "GOTRACEBACK", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
        "SSL_CERT_FILE", "SSL_CERT_DIR", "OTEL_EXPORTER_OTLP_ENDPOINT", "GRPC_XDS_BOOTSTRAP", "TZ",
        "LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "GCONV_PATH", "GLIBC_TUNABLES", "MALLOC_ARENA_MAX",
        "LOCALDOMAIN", "RES_OPTIONS", "HOSTALIASES", "NLSPATH", "BASH_ENV", "ENV", "IFS",
        "BASH_FUNC_docker%%",
        // Podman's, when it is the client
        "CONTAINERS_CONF", "CONTAINERS_STORAGE_CONF", "CONTAINERS_REGISTRIES_CONF",
        "_CONTAINERS_USERNS_CONFIGURED", "CONTAINER_HOST", "CONTAINER_CONNECTION", "STORAGE_DRIVER",
        "REGISTRY_AUTH_FILE", "PODMAN_USERNS", "BUILDAH_ISOLATION", "CNI_PATH", "OCI_SYNCPIPE",
        "NOTIFY_SOCKET", "LISTEN_FDS", "DBUS_SESSION_BUS_ADDRESS", "SSH_AUTH_SOCK",
        "CONMON_SECCOMP_NOTIFY_PLUGINS"}) {
    EXPECT_TRUE(ClientReservedName(name)) << name;
  }
  // Near misses that have to stay unreserved. Reserving a name costs its variable multi-line
  // values, so a rule as broad as "starts with DOCKER_" would refuse a certificate in
  // DOCKER_REGISTRY_CA. PATHS, MYPATH and HOMEBREW guard against matching PATH or HOME as a mere
  // part of a name.
  for (std::string_view name : {"DOCKER_REGISTRY_CA",
                                "DOCKER_PASSWORD",
                                "DOCKER_USER",
                                "DOCKER_IMAGE",
                                "DOCKER_DRIVER",
                                "DOCKER",
                                "DOCKERHOST",
                                "CI_JOB_TOKEN",
                                "GOPATH",
                                "GOFLAGS",
                                "GOPROXY",
                                "NODE_OPTIONS",
                                "PATHS",
                                "MYPATH",
                                "HOMEBREW",
                                "FOO",
                                "SSL_KEY",
                                "PYTHONPATH",
                                "USER",
                                "CONTAINERS",
                                "STORAGE_BUCKET",
                                "SSH_KEY"}) {
    EXPECT_FALSE(ClientReservedName(name)) << name;
  }
}

TEST_F(FakeClient, ReservedMultiLineValueIsRefused) {
  Invocation inv;
  Client client(script("echo should-not-run\n"), kRunner, sys::SystemProcesses());
  inv.args = {"run", "img"};
  inv.env_at = 1;
  // An env file holds one variable per line, so the "b" after the line break would be read as an
  // entry of its own.
  inv.vars = {{"DOCKER_HOST", "a\nb"}};
  auto out = client.Run(base::Context::Background(), inv);
  // The script would exit with status 0 if it ran, so an error here can only come from the check
  // before the start.
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(),
            "variable DOCKER_HOST: a multi-line value cannot be passed to the container");
}

TEST_F(FakeClient, InvalidVariableNamesAreRefused) {
  // On the command line, "-e A=B" sets A to B instead of passing a variable called "A=B". The name
  // "=x" is reported for its "=", not as empty.
  const std::pair<std::string, std::string> cases[] = {
      {"", "variable \"\": not a valid name (it is empty)"},
      {"A=B", "variable \"A=B\": not a valid name (it holds \"=\")"},
      {"=x", "variable \"=x\": not a valid name (it holds \"=\")"},
  };
  for (const auto& [name, error] : cases) {
    Invocation inv;
    Client client(script("echo should-not-run\n"), kRunner, sys::SystemProcesses());
    inv.args = {"run", "img"};
    inv.env_at = 1;
    inv.vars = {{name, "v"}};
    auto out = client.Run(base::Context::Background(), inv);
    ASSERT_FALSE(out.ok()) << name;
    EXPECT_EQ(out.error().Message(), error);
  }
}

// A name becomes a line of the env file (names the client reads itself)
// or a "-e NAME" flag with the value in the client's environment: either
// way only a name that can travel as it is may pass. A line break in a
// name made "LD_A\nVT3_HOST\nLD_B=v" three lines, the middle one a bare
// name whose value the client copies from its own environment.
TEST(CheckVariableTest, NamesThatCannotTravelAsTheyAreAreRefused) {
  // The first reason that fits is reported, and the cases fix which one: \n and \r count as line
  // breaks although they are control characters too, and U+0085 counts as a control character. The
  // name with a NUL needs its length of 6, since a literal alone would end at the NUL. Splitting
  // the U+0085 literal keeps the B out of the hex escape.
  struct Case {
    std::string name;
    std::string reason;
  } cases[] = {
      {"", "it is empty"},
      {"A=B", "it holds \"=\""},
      {"=x", "it holds \"=\""},
      {"LD_A\nVT3_HOST\nLD_B", "it holds a line break"},
      {"FOO\nBAR", "it holds a line break"},
      {"DOCKER_HOST\r", "it holds a line break"},
      {std::string("LD_A\0B", 6), "it holds a control character"},
      {"A\tB", "it holds a control character"},
      {"A\x1b[2J", "it holds a control character"},
      {"A\x7f", "it holds a control character"},
      {"A\xc2\x85"
       "B",
       "it holds a control character"},  // U+0085, a C1 line break
      {"A B", "it holds white space"},
      {" LD_PRELOAD", "it holds white space"},
      {"\xc2\xa0LD_PRELOAD", "it holds white space"},      // U+00A0
      {"LD_\xe2\x80\xa8X", "it holds white space"},        // U+2028
      {"\xef\xbb\xbfLD_PRELOAD", "it holds white space"},  // a byte-order mark
      {"LD_\xff", "it is not UTF-8"},
      {"LD_\xc0\xaf", "it is not UTF-8"},
      {"VT3*", "it holds \"*\""},
      {"*", "it holds \"*\""},
  };
  for (const auto& c : cases) {
    base::Error err = CheckVariable(c.name, "v");
    EXPECT_EQ(err.Message(), base::Format("variable %q: not a valid name (%s)", c.name, c.reason)) << c.name;
  }
  // The name as the job log and the report show it: escaped, on one line.
  EXPECT_EQ(CheckVariable("LD_A\nVT3_HOST\nLD_B", "v").Message(),
            "variable \"LD_A\\nVT3_HOST\\nLD_B\": not a valid name (it holds a line break)");
}

TEST(CheckVariableTest, ValuesAreNeverSplitOrCut) {
  // The limits depend on the route a name takes. A reserved name becomes one env file line, so \n,
  // \r and bytes that are not UTF-8 are refused; an environment value is bounded only by NUL,
  // which ends a C string. The value with a NUL is 11 bytes long, five on either side of it, and
  // needs that length to get past the literal's NUL.
  struct Case {
    std::string name;
    std::string value;
    std::string error;  // empty: passes
  } cases[] = {
      // Through the env file: one line each, in UTF-8.
      {"DOCKER_HOST", "a\nb", "variable DOCKER_HOST: a multi-line value cannot be passed to the container"},
      {"LD_PRELOAD", "/x.so\rLD_AUDIT=/y.so",
       "variable LD_PRELOAD: a multi-line value cannot be passed to the container"},
      {"HTTPS_PROXY", "\n", "variable HTTPS_PROXY: a multi-line value cannot be passed to the container"},
      {"LD_PRELOAD", "\xff",
       "variable LD_PRELOAD: a value that is not UTF-8 cannot be passed to the container"},
      {"LD_PRELOAD", std::string("/x.so\0/y.so", 11),
       "variable LD_PRELOAD: a value with a NUL byte cannot be passed"},
      // Through the environment: any bytes but NUL, line breaks included.
      {"FOO", std::string("a\0b", 3), "variable FOO: a value with a NUL byte cannot be passed"},
      {"FOO", "a\nb\r\n", ""},
      {"FOO", "\xff\xfe", ""},
      {"FOO", "", ""},
      {"DOCKER_HOST", "tcp://h:1 # not a comment", ""},
      {"\xc3\x84_NAME", "v", ""},  // Ä: a name need not be ASCII
      {"#FOO", "v", ""},           // never a reserved name, so never an env file's comment
  };
  for (const auto& c : cases) {
    // Success carries an empty message, so this one comparison covers passing and refused
    // variables alike.
    EXPECT_EQ(CheckVariable(c.name, c.value).Message(), c.error) << c.name << "=" << c.value;
  }
}

TEST_F(FakeClient, AVariableThatCannotTravelStartsNoClient) {
  VANTREL_SKIP_ON_WINDOWS(kScriptClient);
  // The script's only effect is to create this file, so its absence shows that the script never
  // ran, which an error alone would not.
  const std::string marker = dir_ + "/ran";
  for (const Var& var : std::vector<Var>{
           {"LD_A\nVT3_HOST\nLD_B", "v"}, {"FOO\nBAR", "v"}, {"DOCKER_HOST", "a\nVT3_HOST"}, {"VT3*", "v"}}) {
    Invocation inv;
    Client client(script("touch '" + marker + "'\n"), kRunner, sys::SystemProcesses());
    inv.args = {"run", "img"};
    inv.env_at = 1;
    // The valid variable comes first, so the check has to get through the whole list before
    // anything starts.
    inv.vars = {{"OK", "fine"}, var};
    auto exit = client.RunToExit(base::Context::Background(), inv);
    ASSERT_FALSE(exit.ok()) << var.first;
    // The client hands on CheckVariable's own text, with nothing put in front of it.
    EXPECT_EQ(exit.error().Message(), CheckVariable(var.first, var.second).Message());
    EXPECT_FALSE(std::filesystem::exists(marker)) << var.first;
  }
}

TEST_F(FakeClient, ErrorTexts) {
  VANTREL_SKIP_ON_WINDOWS(kScriptClient);
  // kStderr takes the trimmed standard error and falls back to the exit status or signal when that
  // is empty, even if standard output has text. kCombined takes both outputs: " out\nerr\n" trims
  // to "out\nerr". The 125 case shows the same fallback when neither output has anything.
  struct Case {
    std::string body;
    ErrorText which;
    std::string error;
  } cases[] = {
      {"echo out; echo '  broken daemon \n' >&2; exit 3", ErrorText::kStderr, "broken daemon"},
      {"echo out; exit 3", ErrorText::kStderr, "exit status 3"},
      {"echo ' out'; echo err >&2; exit 1", ErrorText::kCombined, "out\nerr"},
      {"exit 125", ErrorText::kCombined, "exit status 125"},
      {"kill -TERM $$", ErrorText::kStderr, "signal: terminated"},
  };
  for (const auto& c : cases) {
    Invocation inv;
    Client client(script(c.body), kRunner, sys::SystemProcesses());
    inv.error_text = c.which;
    auto out = client.Run(base::Context::Background(), inv);
    ASSERT_FALSE(out.ok()) << c.body;
    EXPECT_EQ(out.error().Message(), c.error) << c.body;
  }
}

TEST_F(FakeClient, StreamingAndCancellation) {
  VANTREL_SKIP_ON_WINDOWS(kScriptClient);
  Invocation inv;
  // exec turns the shell into sleep, so the signal hits the process that holds the output open. A
  // separate sleep could outlive its shell and keep the output open for up to 100 seconds.
  Client client(script("echo one; echo two >&2; exec sleep 100"), kRunner, sys::SystemProcesses());
  std::string streamed;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // Cancels from within the callback, once "two" has arrived, so both lines are known to be
  // delivered before the kill. The init-capture copies `cancel` because a structured binding
  // cannot be captured directly before C++20.
  inv.stream = [&, c = cancel](std::string_view s) {
    streamed += s;
    if (streamed.find("two") != std::string::npos) c();
  };
  auto out = client.Run(ctx, inv);
  ASSERT_FALSE(out.ok());
  // Cancellation surfaces as the signal that ended the client, not as an error of the context.
  EXPECT_EQ(out.error().Message(), "signal: killed");
  EXPECT_EQ(streamed, "one\ntwo\n");
}

// Failed invocations are counted for the operator's monitoring; a call
// refused before the client starts is not an invocation.
TEST_F(FakeClient, FailedInvocationsAreCounted) {
  VANTREL_SKIP_ON_WINDOWS(kScriptClient);
  // An exit status other than 0, death by a signal and a program that cannot be started count as
  // one failure each. The name "A=B" is refused before the start and adds nothing.
  struct Case {
    std::string program;  // empty: the fake client with `body`
    std::string body;
    std::vector<Var> vars;
    uint64_t counted;
  } cases[] = {
      {"", "echo fine", {}, 0},
      {"", "exit 1", {}, 1},
      {"", "kill -KILL $$", {}, 1},
      {dir_ + "/no-such-client", "", {}, 1},
      {"", "echo should-not-run", {{"A=B", "v"}}, 0},
  };
  for (const auto& c : cases) {
    Invocation inv;
    Client client(c.program.empty() ? script(c.body) : c.program, kRunner, sys::SystemProcesses());
    inv.args = {"run", "img"};
    inv.env_at = 1;
    inv.vars = c.vars;
    uint64_t before = client.Failures();
    (void)client.Run(base::Context::Background(), inv);
    EXPECT_EQ(client.Failures() - before, c.counted) << c.program << c.body;
  }
}

// Every invocation runs the client's program: the configured one, or
// "docker" for a blank one.
TEST(ClientTest, BlankProgramIsDocker) {
  for (const std::string program : {"", "  "}) {
    EXPECT_EQ(Client(program, kRunner, sys::SystemProcesses()).Program(), "docker");
  }
  EXPECT_EQ(Client("/usr/local/bin/docker", kRunner, sys::SystemProcesses()).Program(),
            "/usr/local/bin/docker");
}

// Each string is one argument as the program receives it, with no shell in between, so spaces,
// braces and line breaks inside the templates need no quoting.
TEST(DockerArgsTest, Table) {
  EXPECT_EQ(InfoArgs(Flavour::kDocker), (std::vector<std::string>{"info", "--format", "{{.ServerVersion}}"}));
  EXPECT_EQ(InfoArgs(Flavour::kPodman),
            (std::vector<std::string>{"version", "--format", "{{.Server.Version}}"}));
  EXPECT_EQ(InspectArgs("alpine"),
            (std::vector<std::string>{"image", "inspect", "--format",
                                      "{{.Id}}\n{{range .RepoDigests}}{{.}}\n{{end}}", "alpine"}));
  EXPECT_EQ(InspectIDArgs("r"), (std::vector<std::string>{"image", "inspect", "--format", "{{.Id}}", "r"}));
  EXPECT_EQ(PullArgs("i"), (std::vector<std::string>{"pull", "--quiet", "i"}));
  // The preset label set here is the one that ImagePruneArgs filters out, which is what keeps
  // built presets from being pruned. Changing one without the other would break that.
  EXPECT_EQ(BuildArgs("vantrel/go:x", "/d"),
            (std::vector<std::string>{"build", "--force-rm", "--label", "vantrel.preset=true", "-t",
                                      "vantrel/go:x", "/d"}));
  EXPECT_EQ(NetworkCreateArgs("n", "0123abcd"),
            (std::vector<std::string>{"network", "create", "--label", "vantrel.runner=0123abcd", "n"}));
  // The output is the ID, a space and the value of the runner label, so one call tells both which
  // container holds the name and which runner made it.
  EXPECT_EQ(ContainerInspectArgs("c"),
            (std::vector<std::string>{"container", "inspect", "--format",
                                      "{{.Id}} {{index .Config.Labels \"vantrel.runner\"}}", "c"}));
  EXPECT_EQ(NetworkInspectArgs("n"),
            (std::vector<std::string>{"network", "inspect", "--format",
                                      "{{.Id}} {{index .Labels \"vantrel.runner\"}}", "n"}));
  EXPECT_EQ(LabelledContainersArgs("ab"), (std::vector<std::string>{"ps", "-a", "-q", "--no-trunc",
                                                                    "--filter", "label=vantrel.runner=ab"}));
  EXPECT_EQ(
      LabelledNetworksArgs("ab", Flavour::kDocker),
      (std::vector<std::string>{"network", "ls", "-q", "--no-trunc", "--filter", "label=vantrel.runner=ab"}));
  // With -q Podman prints network names where Docker prints IDs, so the ID is asked for through a
  // format instead.
  EXPECT_EQ(LabelledNetworksArgs("ab", Flavour::kPodman),
            (std::vector<std::string>{"network", "ls", "--no-trunc", "--format", "{{.ID}}", "--filter",
                                      "label=vantrel.runner=ab"}));
  EXPECT_EQ(NetworkRmArgs("n"), (std::vector<std::string>{"network", "rm", "n"}));
  EXPECT_EQ(RmArgs("c", Flavour::kDocker), (std::vector<std::string>{"rm", "-f", "c"}));
  // Podman gives a running container a grace period to stop even with -f; "-t 0" drops it.
  // Docker's rm -f kills at once and needs no such flag.
  EXPECT_EQ(RmArgs("c", Flavour::kPodman), (std::vector<std::string>{"rm", "-f", "-t", "0", "c"}));
  EXPECT_EQ(ImageRmArgs("i"), (std::vector<std::string>{"image", "rm", "i"}));
  // The age is written in whole seconds, so one hour becomes until=3600s.
  EXPECT_EQ(ImagePruneArgs(std::chrono::hours(1)),
            (std::vector<std::string>{"image", "prune", "-f", "--filter", "label!=vantrel.preset", "--filter",
                                      "until=3600s"}));
  // No age: every dangling image but the presets'.
  EXPECT_EQ(ImagePruneArgs(std::chrono::seconds(0)),
            (std::vector<std::string>{"image", "prune", "-f", "--filter", "label!=vantrel.preset"}));
}

TEST_F(FakeClient, FlavourComesFromTheVersionLineAndIsKept) {
  VANTREL_SKIP_ON_WINDOWS(kScriptClient);
  // Only output that names podman itself and comes with exit status 0 selects Podman.
  // "podman-remote" does not match, and the last case prints a fitting line but exits with 1, so
  // both stay with Docker.
  struct Case {
    std::string body;
    Flavour want;
  } cases[] = {
      {"echo 'podman version 4.3.1'\n", Flavour::kPodman},
      {"echo 'Docker version 28.2.2, build e6534b4'\n", Flavour::kDocker},
      {"echo 'podman-remote version 5.0'\n", Flavour::kDocker},
      {"echo 'podman version 4.3.1'; exit 1\n", Flavour::kDocker},  // cannot answer
  };
  for (const auto& c : cases) {
    // The case's index in the array gives each script a file of its own: client-0, client-1 and so
    // on.
    const std::string program = dir_ + "/client-" + std::to_string(&c - cases);
    ASSERT_TRUE(sys::WriteFile(program, "#!/bin/sh\n" + c.body, 0755).ok());
    Client client(program, kRunner, sys::SystemProcesses());
    // KnownFlavour starts nothing: it answers Docker until DetectFlavour has stored a result, so
    // detection has to run before code that depends on the flavour.
    EXPECT_EQ(client.KnownFlavour(), Flavour::kDocker) << c.body;  // never asked
    EXPECT_EQ(client.DetectFlavour(base::Context::Background()), c.want) << c.body;
    EXPECT_EQ(client.KnownFlavour(), c.want) << c.body;
  }
}

TEST(LimitSupportTest, ParsesEachFlavoursAnswer) {
  // The three flags stand for CPU, memory and process limits, in that order. Podman's answer is
  // matched by whole words, so neither "cpuset" nor "cpuacct" counts as "cpu". An empty list "[]"
  // is a real answer and means no support, while text that is not a list counts as no answer and
  // leaves all three true.
  struct Case {
    Flavour flavour;
    std::string out;
    LimitSupport want;
  } cases[] = {
      {Flavour::kDocker, "true true true\n", {true, true, true}},
      {Flavour::kDocker, "false true false", {false, true, false}},
      {Flavour::kDocker, "", {true, true, true}},  // no answer: nothing to warn about
      {Flavour::kPodman, "[cpuset cpu cpuacct blkio memory devices freezer pids]\n", {true, true, true}},
      {Flavour::kPodman, "[]", {false, false, false}},                  // rootless on cgroup v1
      {Flavour::kPodman, "[cpuset memory pids]", {false, true, true}},  // v2, cpu not delegated
      {Flavour::kPodman, "[cpuacct]", {false, false, false}},           // a name that merely contains one
      {Flavour::kPodman, "no list", {true, true, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseLimitSupport(c.flavour, c.out), c.want) << c.out;
  }
  // The template prints its three booleans in the order of LimitSupport's fields, which is what
  // lets the parser assign them by position.
  EXPECT_EQ(
      LimitSupportArgs(Flavour::kDocker),
      (std::vector<std::string>{"info", "--format", "{{.CPUCfsQuota}} {{.MemoryLimit}} {{.PidsLimit}}"}));
  EXPECT_EQ(LimitSupportArgs(Flavour::kPodman),
            (std::vector<std::string>{"info", "--format", "{{.Host.CgroupControllers}}"}));
}

TEST(RealDockerTest, TheDaemonIsDockerAndEnforcesLimits) {
  VANTREL_REQUIRE_DOCKER();
  Client client("docker", kRunner, sys::SystemProcesses());
  EXPECT_EQ(client.DetectFlavour(base::Context::Background()), Flavour::kDocker);
  // This holds only where the daemon's host can enforce all three limits; a host lacking one of
  // them fails here although the client works.
  EXPECT_EQ(client.ProbeLimits(base::Context::Background()), (LimitSupport{true, true, true}));
}

TEST(RealDockerTest, VariablesReachTheContainerAndErrorsAreTrimmed) {
  VANTREL_REQUIRE_DOCKER();
  Client client("docker", kRunner, sys::SystemProcesses());
  ASSERT_TRUE(sys::SetEnv("VANTREL_SHADOWED", "runner-value").ok());
  Invocation inv;
  // No shell runs on the host side, so the $ references reach the container untouched and its own
  // sh expands them. What is printed is therefore the environment inside the container.
  inv.args = {"run",
              "--rm",
              testutil::kBusyboxImage,
              "sh",
              "-c",
              "echo \"$GREETING|$PATH|$HOME|$DOCKER_X|$VANTREL_SHADOWED|$DOCKER_TLS_VERIFY\"; "
              "echo \"$DOCKER_CA\""};
  // Index 2 is the image, so the flags land right after --rm.
  inv.env_at = 2;
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----";
  // PATH and HOME are reserved, so their values get here through the env file, while the
  // multi-line certificate travels in the client's environment. PATH keeps /bin because the
  // container's sh is looked up through it.
  inv.vars = {{"GREETING", "hello world"},
              {"PATH", "/bin:/job"},
              {"HOME", "/job-home"},
              {"DOCKER_X", "1"},
              {"DOCKER_CA", pem},
              {"VANTREL_SHADOWED", "job-value"},
              // Read by the client: if it reached the client, the client would
              // demand TLS from the local daemon and fail.
              {"DOCKER_TLS_VERIFY", "1"}};
  auto out = client.Run(base::Context::Background(), inv);
  EXPECT_TRUE(sys::UnsetEnv("VANTREL_SHADOWED").ok());
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, "hello world|/bin:/job|/job-home|1|job-value|1\n" + pem + "\n");

  Invocation info_inv;
  info_inv.args = InfoArgs(Flavour::kDocker);
  auto info = client.Run(base::Context::Background(), info_inv);
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_FALSE(info->empty());

  Invocation missing_inv;
  // Inspecting an image does not pull it, so an unknown reference fails on the daemon's own answer
  // without a registry.
  missing_inv.args = InspectIDArgs("vantrel-test/does-not-exist:1");
  auto missing = client.Run(base::Context::Background(), missing_inv);
  ASSERT_FALSE(missing.ok());
  // Only the reference is looked for, since the wording around it is the daemon's and may differ
  // between releases.
  EXPECT_NE(missing.error().Message().find("vantrel-test/does-not-exist:1"), std::string::npos);
  EXPECT_EQ(missing.error().Message().back(), '1');  // trimmed: no line break at the end
}

}  // namespace
}  // namespace vantrel::runner::docker
