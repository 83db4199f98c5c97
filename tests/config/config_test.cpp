#include "config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "apppaths/apppaths.h"
#include "sys/fs.h"
#include "testutil/temp_dir.h"

namespace vantrel::config {
namespace {

// googletest builds a new fixture for each test, so each one gets its own temporary directory.
// Within a test, load writes to the same config.yml each time and replaces the text of the call
// before.
class ConfigTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }
  // Runs before tmp_ is destroyed, so a directory that cannot be removed shows up as a test
  // failure.
  void TearDown() override { ASSERT_TRUE(sys::RemoveAll(dir_).ok()); }
  base::Result<Config> load(const std::string& text) {
    std::string path = dir_ + "/config.yml";
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return a Result.
    EXPECT_TRUE(sys::WriteFile(path, text, 0600).ok());
    return LoadConfig(path);
  }
  testutil::TempDir tmp_{"vantrel-config-"};
  std::string dir_;
};

TEST_F(ConfigTest, DefaultsFillOnlyEmptyValues) {
  // Only the two required keys are given, so the values checked below, apart from the url, come
  // from the defaults. The url loses its trailing slash.
  auto cfg = load("url: https://forge.example/\ntoken: t\n");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_EQ(cfg->url, "https://forge.example");
  EXPECT_EQ(cfg->docker, "docker");
  EXPECT_EQ(cfg->git, "git");
#if defined(_WIN32)
  EXPECT_EQ(cfg->work_dir, apppaths::DataDir());  // the user's local application data there
#else
  EXPECT_EQ(cfg->work_dir, "/var/lib/vantrel-runner");
#endif
  EXPECT_EQ(cfg->network, "bridge");
  EXPECT_EQ(cfg->concurrency, 1);
  EXPECT_EQ(cfg->ui_listen, "127.0.0.1:8765");
  EXPECT_EQ(cfg->language, "");

  // Values that are present stay as written, including the blank in front of "off", and the
  // unknown key `extra` is no error.
  auto custom = load(
      "url: http://x/sub\ntoken: t\nname: r1\ndocker: /usr/bin/docker\ngit: ' '\nwork_dir: /srv/r\n"
      "network: host\nconcurrency: 4\nui_listen: ' off'\nlanguage: nl\nextra: [1, 2]\n");
  ASSERT_TRUE(custom.ok()) << custom.error().Message();
  EXPECT_EQ(custom->url, "http://x/sub");
  EXPECT_EQ(custom->name, "r1");
  EXPECT_EQ(custom->docker, "/usr/bin/docker");
  EXPECT_EQ(custom->git, " ");  // blanks are not empty
  EXPECT_EQ(custom->work_dir, "/srv/r");
  EXPECT_EQ(custom->network, "host");
  EXPECT_EQ(custom->concurrency, 4);
  EXPECT_EQ(custom->ui_listen, " off");
  EXPECT_EQ(custom->language, "nl");
}

TEST_F(ConfigTest, UrlSlashesAndConcurrencyTable) {
  struct Case {
    std::string yaml;
    std::string url;
    int64_t concurrency;
  } cases[] = {
      {"url: https://x///\ntoken: t\n", "https://x", 1},
      {"url: https://x\ntoken: t\n", "https://x", 1},
      {"url: https://x/a/\ntoken: t\nconcurrency: 0\n", "https://x/a", 1},
      {"url: https://x\ntoken: t\nconcurrency: -3\n", "https://x", 1},
      {"url: https://x\ntoken: t\nconcurrency: 4\n", "https://x", 4},
      {"url: https://x\ntoken: t\nconcurrency:\nui_listen: \"\"\n", "https://x", 1},
  };
  for (const auto& c : cases) {
    auto cfg = load(c.yaml);
    ASSERT_TRUE(cfg.ok()) << c.yaml << cfg.error().Message();
    EXPECT_EQ(cfg->url, c.url) << c.yaml;
    EXPECT_EQ(cfg->concurrency, c.concurrency) << c.yaml;
    // No case sets a usable address; the last one gives an explicit empty text, which counts as
    // unset and gets the default too.
    EXPECT_EQ(cfg->ui_listen, "127.0.0.1:8765");
  }
}

TEST_F(ConfigTest, LoadErrors) {
  std::string path = dir_ + "/config.yml";
  // The url '/' is refused like a missing one, since nothing is left of it without its slash.
  // 9223372036854775808 is one more than a signed 64-bit integer can hold, so it must be an error
  // and not wrap round. The last text is built with an explicit length of 27 bytes, 15 for the
  // first line and 12 for the second, because a plain C string would end at its NUL byte.
  struct Case {
    std::string yaml;
    std::string error;
  } cases[] = {
      {"", path + ": url and token are required; run vantrel-runner register first"},
      {"url: https://x\n", path + ": url and token are required; run vantrel-runner register first"},
      {"token: t\nurl: '/'\n", path + ": url and token are required; run vantrel-runner register first"},
      {"url: x\ntoken: t\nconcurrency: many\n", "yaml: line 3: cannot unmarshal !!str `many` into int"},
      {"url: x\ntoken: t\nconcurrency: 1.5\n", "yaml: line 3: cannot unmarshal !!str `1.5` into int"},
      {"url: x\ntoken: t\nconcurrency: 9223372036854775808\n",
       "yaml: line 3: cannot unmarshal !!str `9223372036854775808` into int"},
      {"url: x\ntoken: t\nconcurrency: 1e30\n", "yaml: line 3: cannot unmarshal !!str `1e30` into int"},
      {"url: [a]\ntoken: t\n", "yaml: line 1: cannot unmarshal !!seq into string"},
      {"- a\n- b\n", "yaml: line 1: cannot unmarshal !!seq into config"},
      // YAML's "\0" escape: the host would see only what precedes it.
      {"url: https://x\ntoken: t\nwork_dir: \"/var/lib/x\\0/../../etc\"\n",
       path + ": work_dir holds a NUL byte"},
      {"url: \"https://x\\0@evil\"\ntoken: t\n", path + ": url holds a NUL byte"},
      {"url: https://x\ntoken: t\ndocker: \"docker\\0x\"\n", path + ": docker holds a NUL byte"},
      {"url: https://x\ntoken: \"t\\r\\nX-Injected: 1\"\n", path + ": token holds a line break"},
      // A raw NUL byte, which yaml-cpp would read as a backslash: "x<NUL>bc"
      // would load as "x\bc" with a backspace.
      {std::string("url: https://x\ntoken: t\0bc\n", 27), "yaml: line 2: a NUL byte is not allowed"},
  };
  for (const auto& c : cases) {
    auto cfg = load(c.yaml);
    ASSERT_FALSE(cfg.ok()) << c.yaml;
    EXPECT_EQ(cfg.error().Message(), c.error) << c.yaml;
  }
  auto bad = load("url: [unclosed\n");
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 matches only at the start, so this fixes the prefix and leaves the line
  // number and the rest of the syntax error open.
  EXPECT_EQ(bad.error().Message().rfind("yaml: line ", 0), 0u) << bad.error().Message();

  auto missing = LoadConfig(dir_ + "/nope.yml");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "open " + dir_ + "/nope.yml: no such file or directory");
}

TEST(ConfigCodecTest, EncodeWritesEveryKeyInOrderAndRoundTrips) {
  Config cfg;
  cfg.url = "https://forge.example";
  cfg.token = "tok: with colon";
  cfg.name = "runner-1";
  // The fields left unset are written as empty texts and 0, not as defaults, so a later load can
  // still fill them in. The token needs quotes because a colon followed by a space would otherwise
  // start a mapping.
  std::string yaml = EncodeConfig(cfg);
  EXPECT_EQ(
      yaml,
      "url: https://forge.example\ntoken: \"tok: with colon\"\nname: runner-1\ndocker: \"\"\ngit: \"\"\n"
      "work_dir: \"\"\nnetwork: \"\"\nconcurrency: 0\nui_listen: \"\"\nlanguage: \"\"\n");
  auto back = DecodeConfig(yaml);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->token, "tok: with colon");
  EXPECT_EQ(back->concurrency, 0);
  // Still empty and not "docker": DecodeConfig returns what the text holds, and the defaults are a
  // separate step.
  EXPECT_EQ(back->docker, "");
}

// The spool limit is written back only when the operator set it, so a
// fresh configuration keeps its ten keys and `register` keeps the limit.
TEST(ConfigCodecTest, SpoolLimitSurvivesARewriteOnlyWhenSet) {
  Config cfg;
  EXPECT_EQ(EncodeConfig(cfg).find("log_spool_limit_mb"), std::string::npos);
  cfg.log_spool_limit_mb = 256;
  auto back = DecodeConfig(EncodeConfig(cfg));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->log_spool_limit_mb, 256);
}

// The dangling-image age is read as a number, written back only when set.
TEST(ConfigCodecTest, DanglingImageAgeSurvivesARewriteOnlyWhenSet) {
  Config cfg;
  EXPECT_EQ(EncodeConfig(cfg).find("prune_dangling_age_s"), std::string::npos);
  auto read = DecodeConfig("url: https://f.test\nprune_dangling_age_s: 30\n");
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(read->prune_dangling_age_s, 30);
  auto back = DecodeConfig(EncodeConfig(*read));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->prune_dangling_age_s, 30);
  EXPECT_FALSE(DecodeConfig("prune_dangling_age_s: soon\n").ok());
}

// The metrics address is off unless set, written back only when set, and
// survives a rewrite even when it looks like something other than text.
TEST(ConfigCodecTest, MetricsListenSurvivesARewriteOnlyWhenSet) {
  Config cfg;
  EXPECT_EQ(EncodeConfig(cfg).find("metrics_listen"), std::string::npos);
  // Unlike ui_listen, an empty metrics address stays empty when defaults are applied.
  EXPECT_EQ(ApplyDefaults(cfg).metrics_listen, "");
  // The last address begins like a YAML list, so it reads back as text only if it is written in a
  // form that keeps it one.
  for (const char* addr : {"127.0.0.1:9464", ":9464", "[::1]:9464"}) {
    cfg.metrics_listen = addr;
    auto back = DecodeConfig(EncodeConfig(cfg));
    ASSERT_TRUE(back.ok()) << addr;
    EXPECT_EQ(back->metrics_listen, addr);
  }
  auto bad = DecodeConfig("metrics_listen: [1, 2]\n");
  EXPECT_FALSE(bad.ok());
}

// `register` rewrites an existing file: one value it cannot read must not
// cost the operator every other key.
TEST(ConfigCodecTest, BestEffortDecodingKeepsEveryReadableKey) {
  // Leaves out concurrency, which each bad line below supplies, so the key does not occur twice.
  const std::string others =
      "url: https://old.example\ntoken: old\nname: r1\ndocker: /usr/bin/docker\ngit: /usr/bin/git\n"
      "work_dir: /srv/runner\nnetwork: host\nui_listen: \"off\"\nlanguage: nl\n";
  auto expectOthers = [](const Config& cfg) {
    EXPECT_EQ(cfg.url, "https://old.example");
    EXPECT_EQ(cfg.token, "old");
    EXPECT_EQ(cfg.name, "r1");
    EXPECT_EQ(cfg.docker, "/usr/bin/docker");
    EXPECT_EQ(cfg.git, "/usr/bin/git");
    EXPECT_EQ(cfg.work_dir, "/srv/runner");
    EXPECT_EQ(cfg.network, "host");
    EXPECT_EQ(cfg.ui_listen, "off");
    EXPECT_EQ(cfg.language, "nl");
  };
  for (const char* bad :
       {"concurrency: many\n", "concurrency: 1e30\n", "concurrency: [1, 2]\n", "concurrency: {a: b}\n"}) {
    SCOPED_TRACE(bad);
    const std::string text = bad + others;  // the bad key first: decoding goes on after it
    // Shows that the strict decoder does refuse this text; without that, the best-effort result
    // would prove nothing.
    ASSERT_FALSE(DecodeConfig(text).ok());
    Config cfg = DecodeConfigBestEffort(text);
    expectOthers(cfg);
    // The unreadable key keeps its unset value, 0, which LoadConfig turns into 1.
    EXPECT_EQ(cfg.concurrency, 0);
  }
  // A bad text value loses only itself, and a good concurrency stays.
  Config cfg = DecodeConfigBestEffort("docker: [a, b]\nconcurrency: 3\ngit: /usr/bin/git\n");
  EXPECT_EQ(cfg.docker, "");
  EXPECT_EQ(cfg.concurrency, 3);
  EXPECT_EQ(cfg.git, "/usr/bin/git");
  // Text that is no YAML mapping keeps nothing, and says nothing.
  for (const char* broken : {"url: [unclosed\n", "- a\n- b\n", ""}) {
    Config empty = DecodeConfigBestEffort(broken);
    // Comparing the encoded texts covers every key that EncodeConfig writes in one step.
    EXPECT_EQ(EncodeConfig(empty), EncodeConfig(Config())) << broken;
  }
}

TEST(ConfigCodecTest, AmbiguousTextsAreQuotedAndStayTexts) {
  struct Case {
    std::string value;
    bool quoted;
  } cases[] = {
      {"off", true},
      {"OFF", true},
      {"true", true},
      {"yes", true},
      {"n", true},
      {"~", true},
      {"null", true},
      {"123", true},
      {"1.5", true},
      {"0x1F", true},
      {"", true},
      {"- a", true},
      {"a: b", true},
      {"#x", true},
      {"plain", false},
      {"127.0.0.1:8765", false},
      {"/var/lib/x", false},
      // Control characters and trailing line breaks read back only from
      // an escaped, quoted text.
      {"h)t/\r\r\r", true},
      {"a\tb", true},
      {"b\xc3\xbcro", false},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.ui_listen = c.value;
    std::string yaml = EncodeConfig(cfg);
    std::string line = yaml.substr(yaml.find("ui_listen: "));
    line = line.substr(0, line.find('\n'));
    // "ui_listen: " is 11 characters long, so index 11 is the first character of the value. The
    // size check keeps the index in range should nothing follow the key.
    EXPECT_EQ(line.size() > 11 && line[11] == '"', c.quoted) << line;
    auto back = DecodeConfig(yaml);
    ASSERT_TRUE(back.ok()) << yaml;
    EXPECT_EQ(back->ui_listen, c.value) << yaml;
  }
}

// YAML holds only UTF-8: a value with other bytes is written quoted, with
// U+FFFD in their place, and from then on the file reads and writes back
// unchanged.
TEST(ConfigCodecTest, ValuesThatAreNotUTF8AreWrittenQuotedAndThenStayTheSame) {
  for (std::string value :
       {std::string("\xb8"), std::string("h)t\xe4/\r\r\r:\t\x9d"), std::string("b\xfcro")}) {
    Config cfg;
    cfg.url = value;
    const std::string first = EncodeConfig(cfg);
    // The quote right after the key shows that the value was written in quoted form.
    EXPECT_NE(first.find("url: \""), std::string::npos) << first;
    auto back = DecodeConfig(first);
    ASSERT_TRUE(back.ok()) << first;
    EXPECT_NE(back->url.find("\xef\xbf\xbd"), std::string::npos) << back->url;
    // The first write loses the original bytes, so `back` cannot be compared with `value`. What
    // was read back can be written as it is, and from here on another read and write must change
    // nothing.
    const std::string second = EncodeConfig(*back);
    auto again = DecodeConfig(second);
    ASSERT_TRUE(again.ok()) << second;
    EXPECT_EQ(EncodeConfig(*again), second);
    EXPECT_EQ(again->url, back->url);
  }
}

}  // namespace
}  // namespace vantrel::config
