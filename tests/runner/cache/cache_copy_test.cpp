#include "runner/cache/cache_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "runner/testdata/fixture.h"
#include "testutil/platform.h"

namespace vantrel::runner::cache {
namespace {

class CopyFileTest : public fixture::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    mkdir("from");
    mkdir("to");
  }
  // root/from/rel, opened as the cache reads it.
  tree::TreeFile open(const std::string& rel) {
    auto f = tree::OpenRegularInTree(path("from"), rel, tree::kRunnerTree);
    EXPECT_TRUE(f.ok()) << rel << ": " << (f.ok() ? "" : f.error().Message());
    return f.ok() ? std::move(f).value() : tree::TreeFile{};
  }
};

TEST_F(CopyFileTest, CreatesParentsAndGivesMode0644) {
  put("from/src.bin", std::string("a\0b", 3));
  ASSERT_EQ(::chmod(path("from/src.bin").c_str(), 0700), 0);
  mode_t old = ::umask(077);
  auto err = copyFile(open("src.bin"), path("to"), "x/y/dst.bin", tree::kRunnerTree);
  ::umask(old);
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(get("to/x/y/dst.bin"), std::string("a\0b", 3));
#if !defined(_WIN32)  // no mode bits there
  EXPECT_EQ(modeOf("to/x/y/dst.bin") & 07777, 0644u);
#endif
  EXPECT_EQ(typeOf("to/x/y"), sys::EntryType::dir);
}

TEST_F(CopyFileTest, ReplacesALinkAtTheDestinationInsteadOfWritingThroughIt) {
  VANTREL_SKIP_ON_WINDOWS("making links takes a privilege on Windows");
  put("from/src.txt", "new");
  put("target.txt", "keep");
  ASSERT_EQ(::chmod(path("target.txt").c_str(), 0600), 0);
  symlink(path("target.txt"), "to/dst");
  symlink("../target.txt", "to/rel");
  for (std::string name : {"dst", "rel"}) {
    ASSERT_TRUE(copyFile(open("src.txt"), path("to"), name, tree::kRunnerTree).ok());
    EXPECT_EQ(typeOf("to/" + name), sys::EntryType::file);
    EXPECT_EQ(get("to/" + name), "new");
  }
  EXPECT_EQ(get("target.txt"), "keep");
  EXPECT_EQ(modeOf("target.txt") & 07777, 0600u);
}

TEST_F(CopyFileTest, NeverWritesThroughAParentThatLeavesTheTree) {
  VANTREL_SKIP_ON_WINDOWS("making links takes a privilege on Windows");
  put("from/src.txt", "new");
  mkdir("outside");
  symlink(path("outside"), "to/abs");
  symlink("../outside", "to/rel");
  for (std::string p : {"abs/x", "rel/x", "rel/deeper/x"}) {
    auto err = copyFile(open("src.txt"), path("to"), p, tree::kRunnerTree);
    EXPECT_TRUE(tree::IsOutsidePath(err)) << p << ": " << err.Message();
  }
  EXPECT_EQ(names("outside"), std::vector<std::string>{});
}

TEST_F(CopyFileTest, FailureLeavesNoTemporaryFile) {
  put("from/src.txt", "x");
  mkdir("to/out/dst/inner");
  auto err = copyFile(open("src.txt"), path("to"), "out/dst", tree::kRunnerTree);
  EXPECT_EQ(err.Message(), "rename " + path("to/out/dst") + ": is a directory");
  EXPECT_EQ(names("to/out"), std::vector<std::string>{"dst"});
}

// A reader never sees a part of a file while another job replaces it.
TEST_F(CopyFileTest, ConcurrentReadersSeeOldOrNewContentWhole) {
  const std::string a(256 << 10, 'a'), b(256 << 10, 'b');
  put("from/a", a);
  put("from/b", b);
  ASSERT_TRUE(copyFile(open("a"), path("to"), "shared", tree::kRunnerTree).ok());
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  // Two readers, so that the file is rarely closed by both at once: a
  // replacement that must wait for no reader at all is starved by them.
  // Where renames lack POSIX semantics (wine), a file can be replaced only
  // in a moment when no reader holds it, and two readers reopening at once
  // on cores of their own may never leave one; there each pauses a
  // millisecond between reads, as a job's restore, which reads each file
  // once, does by far.
  auto read = [&] {
    while (!done) {
      auto r = sys::ReadFile(path("to/shared"));
      if (!r.ok() || (*r != a && *r != b)) ++torn;
#if defined(_WIN32)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
    }
  };
  std::thread reader(read), reader2(read);
  base::Error failed;
  for (int i = 0; i < 40 && failed.ok(); ++i)
    failed = copyFile(open(i % 2 ? "a" : "b"), path("to"), "shared", tree::kRunnerTree);
  done = true;
  reader.join();
  reader2.join();
  EXPECT_TRUE(failed.ok()) << failed.Message();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace vantrel::runner::cache
