/*
 * Runs copyFile on real files in a temporary directory and checks the mode and parents of the
 * result, the sources it refuses and what becomes of an existing destination. The cases together
 * require a copy that shows up under its final name in one step, so neither a failed copy nor a
 * concurrent reader meets a partial file there. An error that tests false means success.
 */
#include "runner/cache_copy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "runner/testdata/fixture.h"

namespace vantrel::runner {
namespace {

class CopyFileTest : public fixture::TempDirTest {};

TEST_F(CopyFileTest, CreatesParentsAndGivesMode0644) {
  put("src.bin", std::string("a\0b", 3));
  ASSERT_EQ(::chmod(path("src.bin").c_str(), 0700), 0);
  // This umask would cut a plain 0644 creation down to 0600, so the mode check passes only if the
  // umask has no say in it. It is restored before the first assertion, which could return early
  // and leave it set for later tests.
  mode_t old = ::umask(077);
  auto err = copyFile(path("src.bin"), path("x/y/dst.bin"));
  ::umask(old);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(get("x/y/dst.bin"), std::string("a\0b", 3));
  EXPECT_EQ(modeOf("x/y/dst.bin") & 07777, 0644u);
  EXPECT_TRUE(S_ISDIR(modeOf("x/y")));
}

TEST_F(CopyFileTest, RefusesSourcesThatAreNotRegularFiles) {
  put("real.txt", "r");
  symlink("real.txt", "link");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  mkdir("dir");
  struct Case {
    std::string src, want;
  } cases[] = {
      {"fifo", "copy " + path("fifo") + ": not a regular file"},
      {"dir", "copy " + path("dir") + ": not a regular file"},
      {"link", "open " + path("link") + ": too many levels of symbolic links"},
      {"missing", "open " + path("missing") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(copyFile(path(c.src), path("dst")).Message(), c.want);
    EXPECT_FALSE(exists("dst")) << c.src;
  }
}

TEST_F(CopyFileTest, ReplacesALinkAtTheDestinationInsteadOfWritingThroughIt) {
  put("src.txt", "new");
  put("target.txt", "keep");
  symlink("target.txt", "dst");
  ASSERT_FALSE(copyFile(path("src.txt"), path("dst")));
  EXPECT_TRUE(S_ISREG(modeOf("dst")));
  EXPECT_EQ(get("dst"), "new");
  EXPECT_EQ(get("target.txt"), "keep");
}

TEST_F(CopyFileTest, FailureLeavesNoTemporaryFile) {
  put("src.txt", "x");
  // A directory that is not empty cannot be replaced by a file, so the copy fails at its last
  // step, the rename.
  mkdir("out/dst/inner");
  auto err = copyFile(path("src.txt"), path("out/dst"));
  EXPECT_EQ(err.Message(), "rename " + path("out/dst") + ": is a directory");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path("out"))) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"dst"});
}

// A reader never sees a part of a file while another job replaces it.
TEST_F(CopyFileTest, ConcurrentReadersSeeOldOrNewContentWhole) {
  const std::string a(256 << 10, 'a'), b(256 << 10, 'b');
  put("a", a);
  put("b", b);
  ASSERT_FALSE(copyFile(path("a"), path("shared")));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      auto r = base::ReadFile(path("shared"));
      // Each version is one letter repeated, so a mix or a short read equals neither.
      if (!r.ok() || (*r != a && *r != b)) ++torn;
    }
  });
  for (int i = 0; i < 100; ++i) ASSERT_FALSE(copyFile(path(i % 2 ? "a" : "b"), path("shared")));
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace vantrel::runner
