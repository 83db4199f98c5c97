/*
 * Tests File, which keeps Settings as JSON at one path, against a real directory. Save is checked
 * byte for byte against stored texts, for its permissions and for the ".tmp" file it goes through.
 * Load takes the defaults as its argument and returns settings together with an error: fields the
 * JSON sets replace the defaults, and on a failure the plain defaults come back beside the error.
 * The later tests change the file between loads, put obstacles in the way of reads and saves, and
 * run both from several threads at once.
 */
#include "runnercfg/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runnercfg/settings_json.h"
#include "sys/file.h"
#include "sys/fs.h"
#include "testutil/temp_dir.h"

namespace vantrel::runnercfg {
namespace {

// A failed read is recorded with EXPECT, since ASSERT cannot return from a function with a result;
// the empty text returned then avoids dereferencing the error.
std::string testdata(const std::string& name) {
  auto text = sys::ReadFile(std::string(VANTREL_SOURCE_DIR) + "/tests/runnercfg/testdata/" + name);
  EXPECT_TRUE(text.ok()) << text.error().Message();
  return text.ok() ? *text : "";
}

// The presets are out of order on purpose, with "b/x" twice and told apart by image, so that both
// sorting by name and keeping the order of equals can be checked.
Settings fullSettings() {
  Settings s = Defaults(4);
  s.Name = "Bouwhost ß 1";
  s.MaxImages = 30;
  s.CPUs = 1.5;
  s.MemoryMB = 2048;
  s.PidsLimit = 4096;
  s.MaxDiskGB = 100;
  s.PullPolicy = "always";
  s.CleanupWork = false;
  s.PruneCacheGB = 0;
  s.CacheDirectories = true;
  s.AdoptJobs = false;
  s.JobTimeoutMin = 90;
  s.Labels = {"gpu", "linux"};
  s.Presets = {
      Preset{.Name = "b/x", .Image = "busybox:1", .Note = "fixed"},
      Preset{.Name = "a/y", .Dockerfile = "FROM alpine\nRUN echo \"hi\"\tthere", .From = "alpine:3.21"},
      Preset{.Name = "b/x", .Image = "busybox:2"},
  };
  s.Paused = true;
  return s;
}

// Only the owner may read the file: mode 0600. Windows has no mode bits;
// its owner-only DACL (sys::win::OwnerOnly) is not checked here, as wine
// does not report back the DACL a file was created with.
void expectOwnerOnly([[maybe_unused]] const std::string& path) {
#if !defined(_WIN32)
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type bits from st_mode but keeps setuid, setgid and sticky, so none of
  // those may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
#endif
}

// Any failure of stat counts as absent, not only a missing entry.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class SettingsFileTest : public ::testing::Test {
 protected:
  // The order of these members matters: path_ is built from dir_ and file_ from path_, and members
  // are initialised in the order they are declared. Tests that write path_ themselves first create
  // its "work" directory; those that begin with Save leave that to Save.
  testutil::TempDir dir_;
  std::string path_ = dir_ / "work/settings.json";
  File file_{path_};
};

TEST_F(SettingsFileTest, SaveWritesTheFileFormatExactly) {
  // Presets come out sorted by name; the two "b/x" keep their order.
  ASSERT_TRUE(file_.Save(fullSettings()).ok());
  auto written = sys::ReadFile(path_);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, testdata("settings_full.json"));
  expectOwnerOnly(path_);
  EXPECT_FALSE(exists(path_ + ".tmp"));

  ASSERT_TRUE(file_.Save(Defaults(2)).ok());
  written = sys::ReadFile(path_);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, testdata("settings_defaults.json"));
}

TEST_F(SettingsFileTest, SaveThenLoadGivesTheSameSettings) {
  Settings s = fullSettings();
  // Quotes, a line break, a control character and characters special to HTML must all survive the
  // escaping on the way out and in.
  s.Name = "line\nbreak \"quoted\" <&> \x01";
  ASSERT_TRUE(file_.Save(s).ok());
  // Defaults(9) differs from the Defaults(4) under the saved settings, so a concurrency missing
  // from the file would load as 9 and fail the comparison.
  auto [loaded, err] = file_.Load(Defaults(9));
  ASSERT_TRUE(err.ok()) << err.Message();
  Settings want = s;
  // Save sorts the presets, so the expected value needs the same stable sort: b/x (busybox:1),
  // a/y, b/x (busybox:2) becomes a/y, b/x (busybox:1), b/x (busybox:2).
  std::stable_sort(want.Presets.begin(), want.Presets.end(),
                   [](const Preset& a, const Preset& b) { return a.Name < b.Name; });
  EXPECT_EQ(loaded, want);
}

TEST(EncodeSettings, CpusInShortestForm) {
  const struct {
    double cpus;
    std::string want;
  } cases[] = {
      {2, "\"cpus\": 2,"},     {1.5, "\"cpus\": 1.5,"}, {0.1, "\"cpus\": 0.1,"},
      {512, "\"cpus\": 512,"}, {0, "\"cpus\": 0,"},     {0.333, "\"cpus\": 0.333,"},
  };
  for (const auto& c : cases) {
    Settings s = Defaults(1);
    s.CPUs = c.cpus;
    auto text = EncodeSettings(s);
    ASSERT_TRUE(text.ok());
    // The line break and indent before and the line break after pin the whole line, so 0.1 written
    // with extra digits would not match.
    EXPECT_NE(text->find("\n  " + c.want + "\n"), std::string::npos) << *text;
  }
}

TEST(EncodeSettings, RefusesWhatJsonCannotHoldAndReplacesBadText) {
  Settings s = Defaults(1);
  // JSON has no form for NaN, so encoding has to fail. The value is put back to 1 below so that
  // the second check depends on the name alone.
  s.CPUs = std::nan("");
  EXPECT_FALSE(EncodeSettings(s).ok());
  s.CPUs = 1;
  s.Name = "bad \xff byte";
  auto text = EncodeSettings(s);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  // The byte 0xff never occurs in UTF-8; it comes out as EF BF BD, the encoding of the replacement
  // character U+FFFD.
  EXPECT_NE(text->find("\"name\": \"bad \xef\xbf\xbd byte\""), std::string::npos) << *text;
}

TEST_F(SettingsFileTest, MissingFileGivesTheDefaults) {
  auto [loaded, err] = file_.Load(Defaults(7));
  EXPECT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(loaded, Defaults(7));
}

TEST_F(SettingsFileTest, HandWrittenFileLoadsOverTheDefaults) {
  ASSERT_TRUE(sys::MkdirAll(sys::Dir(path_), 0755).ok());
  ASSERT_TRUE(sys::WriteFile(path_, R"({
    "NAME": "host",
    "Concurrency": 3,
    "unknown": {"x": [1, 2, null]},
    "Labels": ["a"],
    "PRESETS": [{"Name": "team/x", "IMAGE": "busybox", "extra": 1}, null],
    "pull_POLICY": "never",
    "Max_Disk_GB": null,
    "paused": false,
    "PAUSED": true
  })",
                             0600)
                  .ok());
  // Keys match whatever their case, unknown keys are skipped, and null for a number keeps the
  // default. A null in the preset list still takes a place, as an empty Preset.
  auto [loaded, err] = file_.Load(Defaults(5));
  ASSERT_TRUE(err.ok()) << err.Message();
  Settings want = Defaults(5);
  want.Name = "host";
  want.Concurrency = 3;
  want.Labels = {"a"};
  want.Presets = {Preset{.Name = "team/x", .Image = "busybox"}, Preset{}};
  want.PullPolicy = "never";
  want.Paused = true;  // the later of two keys for the same field wins
  EXPECT_EQ(loaded, want);
}

// Loads keep only the decoding of unchanged bytes: every change to the
// file, however it is made, and every change of the defaults shows at
// the next load.
TEST_F(SettingsFileTest, EveryChangeShowsAtTheNextLoad) {
  ASSERT_TRUE(sys::MkdirAll(sys::Dir(path_), 0755).ok());
  struct Step {
    const char* how;
    std::function<void()> change;
    int defaults;
    int want_concurrency;
    bool want_error;
  };
  // The returned function keeps only the pointer to the text, which is enough because each caller
  // passes a string literal.
  auto inPlace = [&](const char* text) {
    return [this, text] { ASSERT_TRUE(sys::WriteFile(path_, text, 0600).ok()); };
  };
  // The steps run in order on one file, each starting from what the last one left. Going from 3 to
  // 4 keeps the byte count, so a comparison of sizes would miss it. The broken file is loaded with
  // defaults 5 and then 7, which shows that a failure is not answered with the earlier defaults.
  const Step steps[] = {
      {"first load", inPlace(R"({"concurrency": 3})"), 5, 3, false},
      {"unchanged", [] {}, 5, 3, false},
      {"rewritten in place, same size", inPlace(R"({"concurrency": 4})"), 5, 4, false},
      {"replaced by a rename",
       [this] {
         ASSERT_TRUE(file_
                         .Save([] {
                           Settings s = Defaults(5);
                           s.Concurrency = 6;
                           return s;
                         }())
                         .ok());
       },
       5, 6, false},
      {"defaults changed, file not", [] {}, 9, 6, false},
      {"broken", inPlace(R"({"concurrency": )"), 5, 5, true},
      {"still broken", [] {}, 7, 7, true},
      {"removed", [this] { ASSERT_TRUE(sys::RemoveFile(path_).ok()); }, 2, 2, false},
      {"back", inPlace(R"({"concurrency": 3})"), 5, 3, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.how);
    // An ASSERT that fails inside a change only leaves that function; the load below still runs.
    step.change();
    auto [loaded, err] = file_.Load(Defaults(step.defaults));
    EXPECT_EQ(loaded.Concurrency, step.want_concurrency);
    EXPECT_EQ(!err.ok(), step.want_error) << err.Message();
  }
}

TEST_F(SettingsFileTest, PartialFilesKeepTheOtherDefaults) {
  const struct {
    std::string text;
    std::function<void(Settings&)> want;
  } cases[] = {
      {R"({"paused": true})", [](Settings& s) { s.Paused = true; }},
      {R"({"labels": null, "presets": []})", [](Settings& s) { s.Labels.clear(); }},
      {R"({"cpus": 2, "concurrency": 12})",
       [](Settings& s) {
         s.CPUs = 2;
         s.Concurrency = 12;
       }},
      {"null", [](Settings&) {}},
      {"{}", [](Settings&) {}},
  };
  ASSERT_TRUE(sys::MkdirAll(sys::Dir(path_), 0755).ok());
  Settings defaults = Defaults(5);
  // With a label in the defaults, "labels": null can be seen to empty the list, where a missing
  // key keeps it.
  defaults.Labels = {"from-defaults"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(sys::WriteFile(path_, c.text, 0600).ok());
    auto [loaded, err] = file_.Load(defaults);
    ASSERT_TRUE(err.ok()) << err.Message();
    Settings want = defaults;
    c.want(want);
    EXPECT_EQ(loaded, want);
  }
}

TEST_F(SettingsFileTest, DecodingFailuresGiveTheDefaultsAndNameTheFile) {
  // The integers lie just outside the signed 64-bit range, such as 9223372036854775808, one above
  // its maximum, or far beyond it. 18446744073709551615 would turn into -1 if it were merely cast.
  // 2.0 is refused for an integer field although it is whole, and 1e400 is too large for a double.
  const std::string cases[] = {
      R"({"concurrency": 2.5})",
      R"({"concurrency": "2"})",
      R"({"concurrency": 9223372036854775808})",
      R"({"job_timeout_min": 1e30})",
      R"({"job_timeout_min": 18446744073709551615})",
      R"({"memory_mb": 9223372036854775808})",
      R"({"pids_limit": -9223372036854775809})",
      R"({"prune_cache_gb": 2.0})",
      R"({"cpus": 1e400})",
      R"({"cpus": "1"})",
      R"({"paused": 1})",
      R"({"labels": ["a", 1]})",
      R"({"labels": "a"})",
      R"({"presets": [{"name": 5}]})",
      R"({"presets": ["team/x"]})",
      R"({"name": "x",)",
      R"({"name": "x"} {})",
      "[]",
      "",
  };
  ASSERT_TRUE(sys::MkdirAll(sys::Dir(path_), 0755).ok());
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(sys::WriteFile(path_, text, 0600).ok());
    auto [loaded, err] = file_.Load(Defaults(5));
    ASSERT_FALSE(err.ok());
    EXPECT_TRUE(err.Message().starts_with(path_ + ": json: ")) << err.Message();
    EXPECT_FALSE(err.Unwrap().ok());
    // Nothing decoded before the failure may leak out: in the truncated case the name "x" was
    // already read, yet the result has the default name.
    EXPECT_EQ(loaded, Defaults(5));
  }
}

TEST_F(SettingsFileTest, ReadFailureGivesTheDefaultsAndTheReadError) {
  ASSERT_TRUE(sys::MkdirAll(path_, 0755).ok());  // a directory where the file should be
  auto [loaded, err] = file_.Load(Defaults(5));
#if defined(_WIN32)
  // Windows refuses to open a directory as a file.
  EXPECT_EQ(err.Message(), "open " + path_ + ": permission denied");
#else
  // POSIX systems let a directory be opened for reading and fail only at the read, hence "read" in
  // the message and not "open".
  EXPECT_EQ(err.Message(), "read " + path_ + ": is a directory");
#endif
  EXPECT_EQ(loaded, Defaults(5));
}

TEST_F(SettingsFileTest, FailedSaveKeepsThePreviousFile) {
  ASSERT_TRUE(file_.Save(fullSettings()).ok());
  ASSERT_TRUE(sys::MkdirAll(path_ + ".tmp", 0755).ok());  // the temporary file cannot be written
  base::Error err = file_.Save(Defaults(1));
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.Message().find(path_ + ".tmp"), std::string::npos) << err.Message();
  auto written = sys::ReadFile(path_);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, testdata("settings_full.json"));
}

TEST_F(SettingsFileTest, SaveReplacesAStaleTemporaryFile) {
  ASSERT_TRUE(sys::MkdirAll(sys::Dir(path_), 0755).ok());
  // The mode 0644 matters: a mode given at open applies only to a new file, so reusing this one as
  // it is would leave the settings readable by others.
  ASSERT_TRUE(sys::WriteFile(path_ + ".tmp", "stale and longer than the new content ...", 0644).ok());
  ASSERT_TRUE(file_.Save(Defaults(2)).ok());
  EXPECT_EQ(*sys::ReadFile(path_), testdata("settings_defaults.json"));
  expectOwnerOnly(path_);
  EXPECT_FALSE(exists(path_ + ".tmp"));
}

// Writers save settings whose fields all follow from one number; readers
// in this process (sharing the lock) and readers through a second File on
// the same path (like another process, not sharing it) must only ever see
// a whole file of one save.
TEST_F(SettingsFileTest, ConcurrentSaveAndLoadNeverSeeATornFile) {
  // The number sets the concurrency, kept within 1 to 64, and the length of the Dockerfile: 340
  // gives concurrency 21 and 32980 filler characters. Files of different saves thus differ in size
  // as well as content.
  auto settingsFor = [](int n) {
    Settings s = Defaults(n % 64 + 1);
    s.Name = "writer " + std::to_string(n);
    s.Labels = {"l" + std::to_string(n)};
    s.Presets = {
        Preset{.Name = "team/x", .Dockerfile = "FROM a\n" + std::string(static_cast<size_t>(n) * 97, 'x')}};
    return s;
  };
  // Takes the number back out of the name and rebuilds the settings from it, so fields mixed from
  // two saves do not compare equal.
  auto consistent = [&](const Settings& s) {
    const size_t space = s.Name.find(' ');
    if (space == std::string::npos) return false;
    return s == settingsFor(std::stoi(s.Name.substr(space + 1)));
  };
  // A file must exist before the readers start: a missing one loads as the plain defaults without
  // an error, and the readers would count that as bad.
  ASSERT_TRUE(file_.Save(settingsFor(0)).ok());

  File outside(path_);
  std::atomic<bool> done{false};
  std::atomic<int> loads{0};
  std::atomic<int> bad{0};
  auto reader = [&](const File& f) {
    while (!done.load()) {
      auto [s, err] = f.Load(Defaults(1));
      if (!err.ok() || !consistent(s)) bad.fetch_add(1);
      loads.fetch_add(1);
    }
  };
  std::vector<std::thread> threads;
  // std::thread copies its arguments; std::cref makes the readers use the same File object as the
  // writers.
  for (int i = 0; i < 3; ++i) threads.emplace_back(reader, std::cref(file_));
  for (int i = 0; i < 3; ++i) threads.emplace_back(reader, std::cref(outside));
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 40; ++i) {
        // The writers use separate ranges, 1 to 40, 101 to 140, 201 to 240 and 301 to 340, so no
        // two saves have the same content.
        if (!file_.Save(settingsFor(w * 100 + i + 1)).ok()) bad.fetch_add(1);
      }
    });
  }
  // The writers are joined before done is set, which keeps the readers loading until the last save
  // has finished.
  for (auto& t : writers) t.join();
  done = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(loads.load(), 0);
  EXPECT_FALSE(exists(path_ + ".tmp"));
}

}  // namespace
}  // namespace vantrel::runnercfg
