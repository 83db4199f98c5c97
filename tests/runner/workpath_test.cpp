/*
 * Checks path cleaning, the local-path test, link detection and two resolvers that keep a path
 * inside a work directory. The resolvers return full paths, and an absolute link target counts as
 * inside when it lies below that directory. ResolveInside needs an existing target and follows
 * links to the end; ResolveForWrite resolves the parents and keeps the last name, which may be
 * missing.
 */
#include "runner/workpath.h"

#include <gtest/gtest.h>

#include "runner/testdata/fixture.h"

namespace vantrel::runner {
namespace {

TEST(CleanPathTest, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"a//b/./c/", "a/b/c"},
      {"a/../b.txt", "b.txt"},
      {"a/b/../../..", ".."},
      {"../x", "../x"},
      {"./../x/../../y", "../../y"},
      {"/etc/x", "/etc/x"},
      {"/../x", "/x"},
      {"//", "/"},
      {"a/..", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

// A ".." may cancel an earlier element but not climb past the start: "a/../b" passes, "a/../../b"
// does not.
TEST(IsLocalPathTest, Table) {
  struct Case {
    std::string in;
    bool want;
  } cases[] = {
      {"out/app.bin", true}, {"a/../b", true},  {".", true},           {"..x/y", true},
      {"", false},           {"..", false},     {"../outside.txt", false}, {"a/../../b", false},
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLocalPath(c.in), c.want) << c.in;
}

class WorkPathTest : public fixture::TempDirTest {
 protected:
  // root/work is the directory; root/secret lies outside it.
  void SetUp() override {
    TempDirTest::SetUp();
    put("work/real/file.txt", "in");
    put("secret/file.txt", "out");
    work_ = path("work");
    symlink("real", "work/inlink");              // relative, stays inside
    symlink(path("work/real"), "work/abslink");  // absolute, stays inside
    symlink("../secret", "work/outlink");
    symlink("nowhere", "work/dangling");
  }
  std::string work_;
};

TEST_F(WorkPathTest, ResolveInsideFollowsLinksThatStayInside) {
  // Four spellings of one file must give the same path, with links and ".." gone from it.
  for (std::string p : {"real/file.txt", "inlink/file.txt", "abslink/file.txt", "real/../real/file.txt"}) {
    auto r = ResolveInside(work_, p);
    ASSERT_TRUE(r.ok()) << p << ": " << r.error().Message();
    EXPECT_EQ(*r, path("work/real/file.txt")) << p;
  }
}

TEST_F(WorkPathTest, ResolveInsideRefusesWhatLeaves) {
  // The vector type is spelled out because the list mixes literals with the string from path(),
  // and a bare brace list could not deduce one type.
  for (const std::string& p : std::vector<std::string>{"outlink/file.txt", "../secret/file.txt", path("secret/file.txt")}) {
    auto r = ResolveInside(work_, p);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_TRUE(IsOutsidePath(r.error())) << p << ": " << r.error().Message();
  }
  // The link's target would lie inside but does not exist, so the error is a missing file and not
  // a refusal.
  auto missing = ResolveInside(work_, "dangling");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::IsNotExist(missing.error())) << missing.error().Message();
}

TEST_F(WorkPathTest, ResolveForWriteKeepsTheFinalElementAndCreatesNothing) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"new/deeper/file", "work/new/deeper/file"},
      {"inlink/x", "work/real/x"},
      {"abslink/new/x", "work/real/new/x"},
      {"dangling", "work/dangling"},  // the link itself would be replaced
      {"outlink", "work/outlink"},
  };
  for (const auto& c : cases) {
    auto r = ResolveForWrite(work_, c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
    EXPECT_EQ(*r, path(c.want)) << c.in;
  }
  // The first case has work/new as a parent, so it would exist now if resolving made directories.
  EXPECT_FALSE(exists("work/new"));
}

TEST_F(WorkPathTest, ResolveForWriteRefusesParentsThatLeaveOrDangle) {
  // A dangling link is refused as a parent, though it is kept as a last name. "." and "a/.." leave
  // no last name to write.
  for (std::string p : {"outlink/x", "dangling/x", "../x", "/tmp/x", ".", "a/.."}) {
    auto r = ResolveForWrite(work_, p);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_TRUE(IsOutsidePath(r.error())) << p << ": " << r.error().Message();
  }
  auto r = ResolveForWrite(path("nope"), "x");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(IsOutsidePath(r.error()));
}

TEST_F(WorkPathTest, PassesThroughSymlinkSeesAnyLinkBelowTheDirectory) {
  EXPECT_TRUE(PassesThroughSymlink(work_, "inlink/file.txt"));
  EXPECT_TRUE(PassesThroughSymlink(work_, "dangling"));
  EXPECT_TRUE(PassesThroughSymlink(work_, "outlink"));
  EXPECT_FALSE(PassesThroughSymlink(work_, "real/file.txt"));
  // A missing element is no link, so a path still to be created gives false.
  EXPECT_FALSE(PassesThroughSymlink(work_, "real/new/deeper"));
  // The directory itself may be reached through a link.
  symlink("work", "worklink");
  EXPECT_FALSE(PassesThroughSymlink(path("worklink"), "real/file.txt"));
}

}  // namespace
}  // namespace vantrel::runner
