/*
 * Pins how RunnerID turns a forge URL and a data directory into an ID: known hashes fix the
 * format, spellings of one place must agree, and different places must differ.
 */
#include "runner/docker/runnerid.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testutil/platform.h"

namespace vantrel::runner::docker {
namespace {

TEST(RunnerIDTest, ShortHashOfURLAndAbsoluteDataDir) {
  VANTREL_SKIP_ON_WINDOWS("the known hashes are of POSIX absolute paths; Windows puts a drive before them");
  // sha256("https://forge.example\n/var/lib/vantrel-runner"), first 8 bytes.
  EXPECT_EQ(RunnerID("https://forge.example", "/var/lib/vantrel-runner"), "9eb8437def458364");
  // Sixteen hex digits again: eight bytes at two digits each.
  EXPECT_EQ(RunnerID("http://127.0.0.1:8080", "/srv/runner"), "aeccee8bacd35609");
}

TEST(RunnerIDTest, SpellingsOfTheSamePlaceGiveTheSameID) {
  const std::string want = RunnerID("https://forge.example", "/var/lib/vantrel-runner");
  // Trailing slashes and dot segments are gone before hashing, so a respelled setting keeps its
  // ID.
  EXPECT_EQ(RunnerID("https://forge.example/", "/var/lib/vantrel-runner/"), want);
  EXPECT_EQ(RunnerID("https://forge.example//", "/var/lib/./x/../vantrel-runner"), want);

  // A relative directory counts from the current one, so the same setting gives another ID when
  // started elsewhere.
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(RunnerID("https://forge.example", "data"), RunnerID("https://forge.example", cwd + "/data"));
}

TEST(RunnerIDTest, AnotherForgeOrDataDirGivesAnotherID) {
  const std::string base = RunnerID("https://forge.example", "/var/lib/vantrel-runner");
  for (auto [url, dir] : std::vector<std::pair<std::string, std::string>>{
           {"https://forge.example:8443", "/var/lib/vantrel-runner"},
           {"http://forge.example", "/var/lib/vantrel-runner"},
           {"https://forge.example", "/var/lib/vantrel-runner2"},
           {"https://forge.example/var/lib", "vantrel-runner"},  // the separator keeps the parts apart
       }) {
    EXPECT_NE(RunnerID(url, dir), base) << url << " " << dir;
  }
}

}  // namespace
}  // namespace vantrel::runner::docker
