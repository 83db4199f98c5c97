// The clone of a job's repository (cloneRepo) against a fake git: what
// git is given on its command line and in its environment, and what a
// failure says.

#include <gtest/gtest.h>

#include <algorithm>

#include "http/http.h"
#include "service/job.h"
#include "service/service_fixture.h"

namespace vantrel::service {
namespace {

using testutil::FakeProcesses;
using testutil::ProcessAnswer;

// The GIT_CONFIG_KEY_n/VALUE_n pairs of a git environment, in order.
std::vector<std::pair<std::string, std::string>> gitConfig(const std::vector<std::string>& env) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = 0;; ++i) {
    const std::string key = "GIT_CONFIG_KEY_" + std::to_string(i) + "=";
    const std::string value = "GIT_CONFIG_VALUE_" + std::to_string(i) + "=";
    auto k = std::find_if(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(key); });
    auto v = std::find_if(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(value); });
    if (k == env.end() || v == env.end()) return out;
    out.emplace_back(k->substr(key.size()), v->substr(value.size()));
  }
}

class CloneTest : public testing::Test {
 protected:
  base::Error clone(const std::string& url) {
    return cloneRepo(base::Context::Background(), cfg_, url, "/work/7", procs_);
  }
  config::Config cfg_ = FakeConfig("/data");
  FakeProcesses procs_;
};

// Credentials in the clone address never reach git's command line (nor,
// so, the workspace's remote.origin.url, which git writes from it): git
// gets the address without them, and the credentials, decoded, as a Basic
// Authorization header for that origin in its configuration environment.
TEST_F(CloneTest, CredentialsInTheAddressGoToGitsEnvironmentOnly) {
  const struct {
    std::string url;
    std::string address;  // what git is given
    std::string header_key;
    std::string user, password;
    std::vector<std::string> never_in_args;
  } cases[] = {
      {"https://ci:S%40cret%2Fpw%3A1@forge.test/org/repo.git",
       "https://forge.test/org/repo.git",
       "http.https://forge.test:443/.extraHeader",
       "ci",
       "S@cret/pw:1",
       {"S%40cret", "S@cret", "ci:"}},
      {"http://deploy:pw-0123456789@other.test:8080/r.git",
       "http://other.test:8080/r.git",
       "http.http://other.test:8080/.extraHeader",
       "deploy",
       "pw-0123456789",
       {"pw-0123456789", "deploy"}},
      {"https://tok-0123456789@forge.test/r.git",
       "https://forge.test/r.git",
       "http.https://forge.test:443/.extraHeader",
       "tok-0123456789",
       "",
       {"tok-0123456789"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    procs_.Reset();
    procs_.On("git", {"clone"}, {ProcessAnswer::Exit(0)});
    ASSERT_TRUE(clone(c.url).ok());
    auto calls = procs_.Calls("git", {"clone"});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"clone", "--quiet", "--", c.address, "/work/7"}));
    for (const auto& arg : calls[0].args) {
      for (const auto& secret : c.never_in_args) EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
    }
    // The address's credentials take the runner token's place: git sends
    // one Authorization header.
    EXPECT_EQ(gitConfig(calls[0].env),
              (std::vector<std::pair<std::string, std::string>>{
                  {"http.followRedirects", "false"},
                  {c.header_key, "Authorization: " + http::BasicAuthorization(c.user, c.password)}}));
    for (const auto& e : calls[0].env) EXPECT_EQ(e.find(kToken), std::string::npos) << e;
  }
}

TEST_F(CloneTest, AFailureMasksTheCredentialsInEveryForm) {
  const std::string url = "https://ci:p%40ss-w0rd@forge.test/org/repo.git";
  const std::string basic = http::BasicAuthorization("ci", "p@ss-w0rd").substr(6);
  procs_.On("git", {"clone"},
            {ProcessAnswer::Exit(
                128, "fatal: 'ci:p%40ss-w0rd' p%40ss-w0rd p@ss-w0rd " + basic + " " + kToken + "\n")});
  base::Error err = clone(url);
  EXPECT_EQ(err.Message(), "fatal: '[MASKED]' [MASKED] [MASKED] [MASKED] [MASKED]");
}

// git meets a refusal of the header's credentials by asking for a user
// name, which it may not: the text says what happened.
TEST_F(CloneTest, RefusedCredentialsAreNamedAsSuch) {
  const std::string said =
      "fatal: could not read Username for 'https://forge.test': terminal prompts disabled";
  procs_.On("git", {"clone"}, {ProcessAnswer::Exit(128, said + "\n")});
  EXPECT_EQ(clone("https://ci:wrong-password@forge.test/org/repo.git").Message(),
            said + " (the server refused the credentials of the clone URL)");
  // Without credentials in the address it is git's text alone.
  EXPECT_EQ(clone("https://forge.test/org/repo.git").Message(), said);
}

TEST_F(CloneTest, AnAddressWhoseCredentialsCannotBeReadSafelyIsNotCloned) {
  const struct {
    std::string url, error;
  } cases[] = {
      {"https://ci:pa/ss@forge.test/r.git",
       "clone URL \"https://***@forge.test/r.git\": \"@\" after the host: a user name or password holding "
       "\"/\", \"?\" or \"#\" must be percent-encoded, and so must an \"@\" in the path"},
      {"https://ci:p%zz@forge.test/r.git",
       "clone URL \"https://***@forge.test/r.git\": invalid percent escape in the user information"},
      {"https://ci:pw@forge.test:https/r.git",
       "clone URL \"https://***@forge.test:https/r.git\": the port is not a number"},
      {"file:///srv/git/r.git", "clone URL \"file:///srv/git/r.git\": unsupported protocol scheme \"file\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clone(c.url).Message(), c.error);
  }
  EXPECT_TRUE(procs_.Calls().empty());
}

// Without credentials in the address the runner token goes, to the
// forge's own origin only.
TEST_F(CloneTest, TheRunnerTokenGoesToTheForgesOriginOnly) {
  procs_.On("git", {"clone"}, {ProcessAnswer::Exit(0)});
  ASSERT_TRUE(clone(std::string(kForgeURL) + "/org/repo.git").ok());
  ASSERT_TRUE(clone("https://mirror.test/org/repo.git").ok());
  auto calls = procs_.Calls("git", {"clone"});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(gitConfig(calls[0].env),
            (std::vector<std::pair<std::string, std::string>>{
                {"http.followRedirects", "false"},
                {"http.extraHeader", std::string("Authorization: Bearer ") + kToken}}));
  EXPECT_EQ(gitConfig(calls[1].env),
            (std::vector<std::pair<std::string, std::string>>{{"http.followRedirects", "false"}}));
}

}  // namespace
}  // namespace vantrel::service
