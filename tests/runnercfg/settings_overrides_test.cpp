#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "images/effective.h"
#include "runnercfg/settings.h"
#include "sys/fs.h"
#include "testutil/temp_dir.h"

namespace vantrel::runnercfg {
namespace {

// Sorts the names because readdir gives them in no fixed order and the callers compare whole
// vectors. A directory that cannot be opened yields an empty list, the same result as an empty
// one.
std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> out;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Overrides, WritesDockerfilesAndMapsEveryPreset) {
  testutil::TempDir dir;
  Settings s = Defaults(1);
  // One preset for each source: Dockerfile text ends up as a path in the map, From and Image pass
  // through as they are, and Note has no place in the map.
  s.Presets = {
      Preset{.Name = "team/tools", .Dockerfile = "FROM alpine\nRUN apk add make"},
      Preset{.Name = "vantrel/node", .From = "node:23-alpine"},
      Preset{.Name = "team/fixed", .Image = "busybox:1", .Note = "n"},
  };
  // The first key also belongs to a preset, the second does not. The preset replaces the whole
  // entry, so "replaced" must not survive beside the From value, while keep/me passes through.
  const images::OverrideMap baseMap = {
      {"vantrel/node", images::Override{.Image = "replaced"}},
      {"keep/me", images::Override{.Image = "kept"}},
  };
  auto got = s.Overrides(dir.path(), baseMap);
  ASSERT_TRUE(got.ok()) << got.error().Message();

  // The slash becomes two underscores, so team/tools gives one directory, team__tools, and not a
  // nested pair.
  const std::string path = dir / "presets/team__tools/Dockerfile";
  EXPECT_EQ(*got, (images::OverrideMap{
                      {"team/tools", images::Override{.Dockerfile = path}},
                      {"vantrel/node", images::Override{.From = "node:23-alpine"}},
                      {"team/fixed", images::Override{.Image = "busybox:1"}},
                      {"keep/me", images::Override{.Image = "kept"}},
                  }));
  auto text = sys::ReadFile(path);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_EQ(*text, "FROM alpine\nRUN apk add make\n");
#if !defined(_WIN32)
  // Windows has no mode bits: the file takes its folder's access there.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. The
  // match is exact, so the 0600 that mkstemp gives a temporary file would fail here.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
#endif
  // Presets without Dockerfile text create no directory of their own.
  EXPECT_EQ(listDir(dir / "presets"), std::vector<std::string>{"team__tools"});
  EXPECT_EQ(listDir(dir / "presets/team__tools"), std::vector<std::string>{"Dockerfile"});

  // The map feeds the effective presets: the built file is the text plus "\n".
  auto effective = images::Effective(*got);
  ASSERT_TRUE(effective.ok()) << effective.error().Message();
  bool found = false;
  for (const auto& p : *effective) {
    if (p.Name != "team/tools") continue;
    found = true;
    EXPECT_EQ(p.Dockerfile, "FROM alpine\nRUN apk add make\n");
    // The preset names no tools, so "make" can only come from the apk line in the file's text.
    EXPECT_EQ(p.Tools, std::vector<std::string>{"make"});
  }
  // Without this flag the loop would pass silently if the preset were absent from the result.
  EXPECT_TRUE(found);

  // A later call rewrites the file with the current text.
  s.Presets[0].Dockerfile = "FROM debian:12";
  ASSERT_TRUE(s.Overrides(dir.path(), {}).ok());
  EXPECT_EQ(*sys::ReadFile(path), "FROM debian:12\n");
}

TEST(Overrides, NamesNeverLeaveThePresetsDirectory) {
  testutil::TempDir dir;
  // The last name needs its explicit length: built from the plain literal, it would stop at the
  // NUL and test the ordinary name "x".
  for (const std::string& name : std::vector<std::string>{"..", ".", "", "a\\..", std::string("x\0y", 3)}) {
    SCOPED_TRACE(name);
    Settings s = Defaults(1);
    s.Presets = {Preset{.Name = name, .Dockerfile = "FROM a"}};
    auto got = s.Overrides(dir / "work", {});
    EXPECT_FALSE(got.ok());
  }
  // Not even "work" may exist, so a bad name has to be refused before the first directory is made.
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{});

  // Slashes never reach the file system as separators.
  Settings s = Defaults(1);
  // Each of the three slashes turns into "__", giving ..__..__etc__x. The dots may stay, because
  // inside a longer name they no longer mean the parent directory.
  s.Presets = {Preset{.Name = "../../etc/x", .Dockerfile = "FROM a"}};
  auto got = s.Overrides(dir / "work", {});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ((*got)["../../etc/x"].Dockerfile, dir / "work/presets/..__..__etc__x/Dockerfile");
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"work"});
  EXPECT_EQ(listDir(dir / "work/presets"), std::vector<std::string>{"..__..__etc__x"});
}

TEST(Overrides, FailsWhenTheDirectoryCannotBeCreated) {
  testutil::TempDir dir;
  // A regular file takes the place of the presets directory, so creating the directory fails
  // whatever rights the test runs with.
  ASSERT_TRUE(sys::WriteFile(dir / "presets", "a file in the way", 0644).ok());
  Settings s = Defaults(1);
  s.Presets = {Preset{.Name = "team/x", .Dockerfile = "FROM a"}};
  auto got = s.Overrides(dir.path(), {});
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find(dir / "presets"), std::string::npos) << got.error().Message();
}

// Jobs that start together rewrite the same Dockerfile while others read
// it: a reader must always see one whole text.
TEST(Overrides, ConcurrentRewritesAreNeverSeenHalfWritten) {
  testutil::TempDir dir;
  std::set<std::string> texts;
  std::vector<Settings> writers;
  for (int w = 0; w < 4; ++w) {
    Settings s = Defaults(1);
    s.Presets = {Preset{.Name = "team/x",
                        .Dockerfile = "FROM a\n" + std::string(static_cast<size_t>(w + 1) * 20000,
                                                               static_cast<char>('a' + w))}};
    texts.insert(s.Presets[0].Dockerfile + "\n");
    writers.push_back(std::move(s));
  }
  ASSERT_TRUE(writers[0].Overrides(dir.path(), {}).ok());
  const std::string path = dir / "presets/team__x/Dockerfile";

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto text = sys::ReadFile(path);
        if (!text.ok()) {
          failed.fetch_add(1);
        } else if (!texts.contains(*text)) {
          torn.fetch_add(1);
        }
#if defined(_WIN32)
        // A file is replaced there only in a moment no reader holds it:
        // readers in a tight loop leave the writers none.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
      }
    });
  }
  std::vector<std::thread> threads;
  for (const auto& s : writers) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (!s.Overrides(dir.path(), {}).ok()) failed.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
#if !defined(_WIN32)
  EXPECT_EQ(failed.load(), 0);
#else
  // Windows does not replace a file that a reader has open; with readers
  // in a tight loop a rename can run out of its retries. What must hold
  // there too is that no reader ever sees a mix of two texts.
#endif
  EXPECT_EQ(listDir(dir / "presets/team__x"), std::vector<std::string>{"Dockerfile"});
}

}  // namespace
}  // namespace vantrel::runnercfg
