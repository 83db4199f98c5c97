/*
 * Fixes the rules that Settings::Validate and Preset::Validate apply, and the order in which they
 * report. Both methods normalise the object in place and return a base::Error whose message is a
 * translation key, with the values for that message in a SettingsError. The rule tables start from
 * a valid object or a small preset, run Validate and hand failures to expectSettingsError, while
 * separate tests look at the normalised fields. Several rows break two rules at once, because the
 * key that is reported first is part of the contract.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/format.h"
#include "runnercfg/settings.h"
#include "runnercfg/settings_error.h"

namespace vantrel::runnercfg {
namespace {

using Args = std::vector<base::Arg>;

// Counts copies, not bytes: 63 copies of "ж" take 126 bytes in UTF-8. That is how the name rows
// prove that the limit of 63 is measured in characters.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Checks that `err` is a settings error with `key` and `args`, also when
// found through a wrap.
void expectSettingsError(const base::Error& err, const std::string& key, const Args& args) {
  // A failed ASSERT returns from this helper only, so the calling loop still goes on to its next
  // case.
  ASSERT_FALSE(err.ok()) << "want " << key;
  EXPECT_EQ(err.Message(), key);
  // Callers may add context with %w, and the key and arguments must still be reachable through As
  // on the outer error.
  const base::Error wrapped = base::Errorf("save: %w", err);
  const auto* detail = wrapped.As<SettingsError>();
  ASSERT_NE(detail, nullptr) << err.Message();
  EXPECT_EQ(detail->Key, key);
  EXPECT_EQ(detail->Args, args);
}

// One row of the rule table: a change made to valid defaults, and the error it should lead to.
// Starting from a valid object keeps other rules from firing first.
struct SettingsCase {
  std::string why;
  std::function<void(Settings&)> change;
  std::string key;  // empty: valid
  // Values for the translated message, such as the offending label. Rules whose message needs none
  // leave it empty, and expectSettingsError checks that too.
  Args args = {};
};

TEST(SettingsValidate, Rules) {
  // Comparisons such as nan < 0 and nan > 512 are both false, so a range check built from them
  // alone would accept it. The row demands a refusal.
  const double nan = std::nan("");
  // Bounds are tested on both sides where it matters: concurrency 64 passes and 65 fails, 1000
  // images pass and 1001 fail, 63 MB of memory fails and 64 passes.
  const SettingsCase cases[] = {
      {"defaults", [](Settings&) {}, ""},
      {"empty name", [](Settings& s) { s.Name = ""; }, ""},
      {"plain name", [](Settings& s) { s.Name = "Build host 1"; }, ""},
      {"63 ASCII characters", [](Settings& s) { s.Name = repeat("a", 63); }, ""},
      {"64 ASCII characters", [](Settings& s) { s.Name = repeat("a", 64); }, "rui.err.name"},
      {"63 non-ASCII letters", [](Settings& s) { s.Name = repeat("ж", 63); }, ""},
      {"64 non-ASCII letters", [](Settings& s) { s.Name = repeat("ж", 64); }, "rui.err.name"},
      {"digit of another script first", [](Settings& s) { s.Name = "٣ host_1.a-b"; }, ""},
      {"starts with a dash", [](Settings& s) { s.Name = "-host"; }, "rui.err.name"},
      {"inner line break", [](Settings& s) { s.Name = "a\nb"; }, "rui.err.name"},
      {"slash", [](Settings& s) { s.Name = "a/b"; }, "rui.err.name"},
      {"name before concurrency",
       [](Settings& s) {
         // Both values are wrong, and the name has to be the one reported.
         s.Name = "!";
         s.Concurrency = 0;
       },
       "rui.err.name"},
      {"concurrency 0", [](Settings& s) { s.Concurrency = 0; }, "rui.err.concurrency"},
      {"concurrency 65", [](Settings& s) { s.Concurrency = 65; }, "rui.err.concurrency"},
      {"concurrency 64", [](Settings& s) { s.Concurrency = 64; }, ""},
      {"max images 0", [](Settings& s) { s.MaxImages = 0; }, "rui.err.images"},
      {"max images 1001", [](Settings& s) { s.MaxImages = 1001; }, "rui.err.images"},
      {"max images 1000", [](Settings& s) { s.MaxImages = 1000; }, ""},
      {"cpus 512", [](Settings& s) { s.CPUs = 512; }, ""},
      {"cpus 512.5", [](Settings& s) { s.CPUs = 512.5; }, "rui.err.limits"},
      {"cpus negative", [](Settings& s) { s.CPUs = -0.5; }, "rui.err.limits"},
      {"cpus not a number", [nan](Settings& s) { s.CPUs = nan; }, "rui.err.limits"},
      {"memory -1", [](Settings& s) { s.MemoryMB = -1; }, "rui.err.limits"},
      {"pids -1", [](Settings& s) { s.PidsLimit = -1; }, "rui.err.limits"},
      {"disk -1", [](Settings& s) { s.MaxDiskGB = -1; }, "rui.err.limits"},
      {"cache -1", [](Settings& s) { s.PruneCacheGB = -1; }, "rui.err.limits"},
      {"timeout -1", [](Settings& s) { s.JobTimeoutMin = -1; }, "rui.err.limits"},
      {"limits before memory",
       [](Settings& s) {
         // 10 MB alone would give the memory key, but the negative check runs over the limits
         // first and finds the -1.
         s.MemoryMB = 10;
         s.PidsLimit = -1;
       },
       "rui.err.limits"},
      {"memory 1", [](Settings& s) { s.MemoryMB = 1; }, "rui.err.memory"},
      {"memory 63", [](Settings& s) { s.MemoryMB = 63; }, "rui.err.memory"},
      {"memory 64", [](Settings& s) { s.MemoryMB = 64; }, ""},
      {"pull policy letter case", [](Settings& s) { s.PullPolicy = "Always"; }, "rui.err.pull"},
      {"pull policy unknown", [](Settings& s) { s.PullPolicy = "sometimes"; }, "rui.err.pull"},
      {"pull never", [](Settings& s) { s.PullPolicy = "never"; }, ""},
      {"label with a dash first", [](Settings& s) { s.Labels = {"-x"}; }, "rui.err.label", Args{"-x"}},
      {"label reported trimmed",
       [](Settings& s) {
         // The label is trimmed before it is checked, so the argument lacks the outer blanks. The
         // inner blank is what makes it invalid.
         s.Labels = {"ok", " bad label "};
       },
       "rui.err.label", Args{"bad label"}},
      {"label of 63", [](Settings& s) { s.Labels = {repeat("l", 63)}; }, ""},
      {"label of 64", [](Settings& s) { s.Labels = {repeat("l", 64)}; }, "rui.err.label",
       Args{repeat("l", 64)}},
      {"label characters", [](Settings& s) { s.Labels = {"os:linux_x86-64.v2"}; }, ""},
      {"non-ASCII label", [](Settings& s) { s.Labels = {"één"}; }, "rui.err.label", Args{"één"}},
      {"preset error as it is", [](Settings& s) { s.Presets = {Preset{.Name = "team/x"}}; },
       "rui.err.presetEmpty", Args{"team/x"}},
      {"duplicate after normalising",
       [](Settings& s) {
         // The names differ only in letter case, so they clash only once they are lowered; the
         // argument shows the normalised form.
         s.Presets = {Preset{.Name = "Team/Tools", .Image = "a"}, Preset{.Name = "team/tools", .Image = "b"}};
       },
       "rui.err.presetDup", Args{"team/tools"}},
      {"preset checked before the duplicate",
       [](Settings& s) {
         // The second preset is both a duplicate and empty. Its own check comes first, hence the
         // empty key.
         s.Presets = {Preset{.Name = "a/b", .Image = "a"}, Preset{.Name = "a/b"}};
       },
       "rui.err.presetEmpty", Args{"a/b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Fresh defaults for each row, since both the change and Validate modify the object.
    Settings s = Defaults(2);
    c.change(s);
    const base::Error err = s.Validate();
    if (c.key.empty()) {
      EXPECT_TRUE(err.ok()) << err.Message();
    } else {
      expectSettingsError(err, c.key, c.args);
    }
  }
}

TEST(SettingsValidate, Normalises) {
  Settings s = Defaults(3);
  s.Name = "  Build host 1 \t";
  // An empty policy is no error: it is filled in with the default.
  s.PullPolicy = "";
  // Labels are trimmed, blanks are dropped and the first of equal ones stays in its place, so six
  // entries shrink to gpu and linux.
  s.Labels = {"gpu", " gpu ", "", "linux", "  ", "gpu"};
  // Name and image are trimmed and the name is lowered, but the note is free text and keeps its
  // blanks.
  s.Presets = {Preset{.Name = " Team/Tools ", .Image = " busybox:1 ", .Note = " keep "}};
  ASSERT_TRUE(s.Validate().ok());
  EXPECT_EQ(s.Name, "Build host 1");
  EXPECT_EQ(s.PullPolicy, "if-not-present");
  EXPECT_EQ(s.Labels, (std::vector<std::string>{"gpu", "linux"}));
  EXPECT_EQ(s.Presets[0], (Preset{.Name = "team/tools", .Image = "busybox:1", .Note = " keep "}));
  EXPECT_EQ(s.Concurrency, 3);
}

// A preset needs an image, a Dockerfile or, for the vantrel/ names here, a From alone. From may
// accompany a Dockerfile but not an image. These shape checks run before the checks on the name
// and on the values' characters.
TEST(PresetValidate, Shapes) {
  const struct {
    std::string why;
    Preset preset;
    std::string key;  // empty: valid
    // The general key rui.err.preset carries two values, the preset's name and a full sentence
    // with the reason; the other keys carry the name alone.
    Args args;
  } cases[] = {
      {"image alone", Preset{.Name = "team/x", .Image = "node:22"}, "", {}},
      {"dockerfile alone", Preset{.Name = "team/x", .Dockerfile = "FROM alpine"}, "", {}},
      {"dockerfile with from", Preset{.Name = "team/x", .Dockerfile = "from a", .From = "b:1"}, "", {}},
      {"from alone on a built-in", Preset{.Name = "vantrel/python", .From = "python:3.13"}, "", {}},
      {"from alone on a built-in, any case", Preset{.Name = "Vantrel/Python", .From = "p:1"}, "", {}},
      {"nothing", Preset{.Name = " Team/Y ", .Note = "n"}, "rui.err.presetEmpty", {"team/y"}},
      {"blank values count as nothing",
       Preset{.Name = "a/b", .Image = " ", .Dockerfile = "\r\n"},
       "rui.err.presetEmpty",
       {"a/b"}},
      {"image and dockerfile",
       Preset{.Name = "a/b", .Image = "i", .Dockerfile = "FROM x"},
       "rui.err.presetBoth",
       {"a/b"}},
      {"image and from",
       Preset{.Name = "vantrel/go", .Image = "i", .From = "f"},
       "rui.err.presetBoth",
       {"vantrel/go"}},
      {"from alone on an alias",
       Preset{.Name = "team/py", .From = "python:3.13"},
       "rui.err.presetFrom",
       {"team/py"}},
      {"dockerfile without FROM",
       Preset{.Name = "a/b", .Dockerfile = "RUN x"},
       "rui.err.presetDockerfile",
       {"a/b"}},
      {"FROM needs the blank",
       Preset{.Name = "a/b", .Dockerfile = "FROM\talpine"},
       "rui.err.presetDockerfile",
       {"a/b"}},
      {"name without a slash",
       Preset{.Name = "tools", .Image = "busybox"},
       "rui.err.preset",
       {"tools", R"(ci.presets "tools": de naam moet een image-alias zijn, zoals team/tools)"}},
      {"shape checks come before the alias rule",
       Preset{.Name = "tools", .From = "x"},
       "rui.err.presetFrom",
       {"tools"}},
      {"image with a blank",
       Preset{.Name = "a/b", .Image = "node 22"},
       "rui.err.preset",
       {"a/b", R"(ci.presets a/b: image "node 22" is ongeldig)"}},
      {"from with a tab",
       Preset{.Name = "a/b", .Dockerfile = "FROM x", .From = "a\tb"},
       "rui.err.preset",
       {"a/b", R"(ci.presets a/b: from "a\tb" is ongeldig)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Validate rewrites the preset, so it works on a copy of the constant table row.
    Preset p = c.preset;
    const base::Error err = p.Validate();
    if (c.key.empty()) {
      EXPECT_TRUE(err.ok()) << err.Message();
    } else {
      expectSettingsError(err, c.key, c.args);
    }
  }
}

TEST(PresetValidate, NormalisesTheDockerfile) {
  // Outer white space goes, including the blanks before FROM, and inner CRLF becomes LF. The
  // result has no final line break; Overrides adds one when it writes the file.
  Preset p{.Name = "team/x", .Dockerfile = "\r\n  FROM a\r\nRUN b\r\n\r\n", .From = " c:1 "};
  ASSERT_TRUE(p.Validate().ok());
  EXPECT_EQ(p.Dockerfile, "FROM a\nRUN b");
  EXPECT_EQ(p.From, "c:1");
}

}  // namespace
}  // namespace vantrel::runnercfg
