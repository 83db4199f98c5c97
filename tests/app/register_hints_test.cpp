/*
 * Checks the text shown after registering, which depends on the configuration file's path. The
 * packaged path gets sudo and systemctl commands, plus a warning when work_dir lies outside the
 * data directory; another path gets plain commands that carry --config. ShellWord is tested by
 * itself, since such paths may need quoting.
 */
#include "app/register_hints.h"

#include <gtest/gtest.h>

#include "apppaths/apppaths.h"

namespace vantrel::app {
namespace {

config::Config configWith(std::string ui_listen, std::string work_dir = "") {
  config::Config cfg;
  cfg.url = "https://forge.example";
  cfg.token = "t";
  cfg.ui_listen = std::move(ui_listen);
  cfg.work_dir = std::move(work_dir);
  return cfg;
}

#if !defined(_WIN32)
TEST(RegisterHints, ThePackagesConfigurationGetsTheSystemdForms) {
  EXPECT_EQ(RegisterHints(configWith(""), apppaths::ConfigFile()),
            "web UI: http://127.0.0.1:8765 (admin token: sudo vantrel-runner ui-token)\n"
            "start it with: sudo systemctl enable --now vantrel-runner\n");
  // A work_dir equal to the data directory counts as inside it, so no ReadWritePaths line appears.
  EXPECT_EQ(RegisterHints(configWith("0.0.0.0:9000", "/var/lib/vantrel-runner"), apppaths::ConfigFile()),
            "web UI: http://0.0.0.0:9000 (admin token: sudo vantrel-runner ui-token)\n"
            "start it with: sudo systemctl enable --now vantrel-runner\n");
}

TEST(RegisterHints, AWorkDirTheUnitCannotWriteIsNamed) {
  std::string out = RegisterHints(configWith("", "/srv/runner"), apppaths::ConfigFile());
  EXPECT_NE(out.find("work_dir /srv/runner is outside /var/lib/vantrel-runner: add it to the unit's "
                     "ReadWritePaths= first (sudo systemctl edit vantrel-runner)\n"),
            std::string::npos)
      << out;
  // Below the data directory is writable already; a sibling sharing its
  // prefix is not below it.
  EXPECT_EQ(RegisterHints(configWith("", "/var/lib/vantrel-runner/jobs"), apppaths::ConfigFile())
                .find("ReadWritePaths"),
            std::string::npos);
  EXPECT_NE(RegisterHints(configWith("", "/var/lib/vantrel-runner2"), apppaths::ConfigFile())
                .find("ReadWritePaths"),
            std::string::npos);
}
#endif

TEST(RegisterHints, AnotherConfigurationFileIsNamedInEveryCommand) {
  // /srv/runner draws no ReadWritePaths warning here, as this configuration is not the one the
  // unit runs with.
  EXPECT_EQ(
      RegisterHints(configWith("127.0.0.1:9100", "/srv/runner"), "/home/ci/runner.yml"),
      "web UI: http://127.0.0.1:9100 (admin token: vantrel-runner ui-token --config /home/ci/runner.yml)\n"
      "start it with: vantrel-runner run --config /home/ci/runner.yml\n");
  EXPECT_EQ(RegisterHints(configWith("off"), "/tmp/my runner/c.yml"),
            "web UI: off (ui_listen is \"off\")\n"
            "start it with: vantrel-runner run --config '/tmp/my runner/c.yml'\n");
}

TEST(ShellWord, QuotesOnlyWhatAShellWouldRead) {
  EXPECT_EQ(ShellWord("/etc/vantrel-runner/config.yml"), "/etc/vantrel-runner/config.yml");
  EXPECT_EQ(ShellWord("a b"), "'a b'");
  // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one is added
  // and a new quote opened: 'it' then \' then 's'.
  EXPECT_EQ(ShellWord("it's"), "'it'\\''s'");
  EXPECT_EQ(ShellWord("$HOME/x"), "'$HOME/x'");
  // Without the quotes an empty argument would vanish from the command line.
  EXPECT_EQ(ShellWord(""), "''");
}

}  // namespace
}  // namespace vantrel::app
