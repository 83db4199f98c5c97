/*
 * Checks the path rules of a work directory: cleaning and the local-path test get plain strings,
 * while resolving and link detection run on a small tree on disk. The fixture builds that tree
 * anew for each test, and checkResolve folds a result into one string so that paths, refusals and
 * errors fit the same table. The view passed in decides how absolute link targets are read, and
 * the link mode whether a final link is followed or kept.
 */
#include "runner/tree/workpath.h"

#include <gtest/gtest.h>

#include "runner/testdata/fixture.h"
#include "testutil/platform.h"

namespace vantrel::runner::tree {
namespace {

// The third ".." in "a/b/../../.." has nothing left to cancel and stays, while in "/../x" the root
// absorbs it.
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

// A path counts by where it ends: "a/../b" comes back to b, "a/../../b" ends one level above the
// start. In "..x/y" the dots are part of a name and climb nowhere.
TEST(IsLocalPathTest, Table) {
  struct Case {
    // Given an explicit length where it holds a NUL, since a plain literal would end there: 2
    // dots, the NUL and 11 more bytes make 14.
    std::string in;
    bool want;
  } cases[] = {
      {"out/app.bin", true},
      {"a/../b", true},
      {".", true},
      {"..x/y", true},
      {"", false},
      {"..", false},
      {"../outside.txt", false},
      {"a/../../b", false},
      {"/etc/passwd", false},
      // A NUL byte would cut the path the system sees ("..\0" is "..").
      {std::string("..\0/etc/passwd", 14), false},
      {std::string("a\0b", 3), false},
      {std::string("out\0", 4), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLocalPath(c.in), c.want) << c.in;
#if defined(_WIN32)
  // Other spellings of a way out there.
  for (const char* in : {"..\\outside.txt", "a\\..\\..\\b", "C:\\Windows\\win.ini", "C:/x", "c:x",
                         "\\\\srv\\share\\x", "\\x", "file.txt:stream"}) {
    // "c:x" has no slash but is relative to drive C's own current directory. Elsewhere backslash
    // and colon are ordinary name characters, so these cases hold for Windows alone.
    EXPECT_FALSE(IsLocalPath(in)) << in;
  }
#endif
}

class WorkPathTest : public fixture::TempDirTest {
 protected:
  // root/work is the directory; root/secret lies outside it.
  void SetUp() override {
    TempDirTest::SetUp();
    put("work/real/file.txt", "in");
    put("secret/file.txt", "out");
    work_ = path("work");
#if !defined(_WIN32)
    symlink("real", "work/inlink");              // relative, stays inside
    symlink(path("work/real"), "work/abslink");  // the host's absolute path: outside as a container sees it
    symlink("/workspace/real", "work/mounted");  // the container's absolute path: inside
    symlink("../secret", "work/outlink");
    symlink("nowhere", "work/dangling");
#endif
  }
  std::string work_;
};

struct ResolveCase {
  std::string in;
  std::string want;  // the resolved relative path; "outside"; "missing"; or an exact error text
};

// Runs one table under one view and link mode. An error that is neither a refusal nor a missing
// file is compared by its full message, so the wrong kind of error fails the case too.
void checkResolve(const std::string& dir, TreeView view, FinalLink final_link,
                  const std::vector<ResolveCase>& cases) {
  for (const auto& c : cases) {
    auto r = ResolveInTree(dir, c.in, view, final_link);
    std::string got;
    if (r.ok()) {
      got = *r;
    } else if (IsOutsidePath(r.error())) {
      got = "outside";
    } else if (sys::IsNotExist(r.error())) {
      got = "missing";
    } else {
      got = r.error().Message();
    }
    EXPECT_EQ(got, c.want) << c.in << " (" << view.mount << ")";
  }
}

// Absolute targets are read as if work_ were mounted at /workspace: those below the mount map back
// into work_, others are outside, even work_'s own host path. A missing file and a file used as a
// directory keep their own errors.
TEST_F(WorkPathTest, ResolveInTreeReadsLinksAsTheContainerDoes) {
  checkResolve(work_, kJobWorkspace, FinalLink::follow,
               {
                   {"real/file.txt", "real/file.txt"},
                   {"real/../real/file.txt", "real/file.txt"},
                   {"../secret/file.txt", "outside"},
                   {"../../etc/passwd", "outside"},
                   {path("secret/file.txt"), "outside"},
                   {"real/none.txt", "missing"},
                   {"real/file.txt/below", "stat " + path("work/real/file.txt") + ": not a directory"},
               });
#if defined(_WIN32)
  // Windows' own separator must not lead out either.
  checkResolve(work_, kJobWorkspace, FinalLink::follow,
               {{"..\\secret\\file.txt", "outside"}, {"real\\..\\..\\secret\\file.txt", "outside"}});
#endif
#if !defined(_WIN32)  // making links takes a privilege on Windows
  // Climbs from /workspace to the root and comes down again, so the target must be judged by where
  // it ends, not by its "..".
  symlink("/workspace/../workspace/real/./file.txt", "work/roundabout");
  symlink("/", "work/root");
  symlink("/dev/null", "work/null");
  symlink("/workspace", "work/self");
  // From /workspace/real, three steps up stop at the container's root and give /etc/passwd. up2
  // must be refused in the same way and not reported as missing.
  symlink("../../../etc/passwd", "work/real/up");
  symlink("../../../etc/no-such-file", "work/real/up2");
  symlink("self/real", "work/chain");
  // The two links point at each other, so following them has to stop with an error; its text names
  // loop1, the link asked for.
  symlink("loop2", "work/loop1");
  symlink("loop1", "work/loop2");
  checkResolve(work_, kJobWorkspace, FinalLink::follow,
               {
                   {"inlink/file.txt", "real/file.txt"},
                   {"mounted/file.txt", "real/file.txt"},
                   {"roundabout", "real/file.txt"},
                   {"chain/file.txt", "real/file.txt"},
                   {"self", "."},
                   {"abslink/file.txt", "outside"},
                   {"outlink/file.txt", "outside"},
                   {"root", "outside"},
                   {"null", "outside"},
                   {"real/up", "outside"},
                   {"real/up2", "outside"},
                   {"dangling", "missing"},
                   {"loop1", "resolve " + path("work/loop1") + ": too many levels of symbolic links"},
               });
#endif
}

// With no mount to map from, /workspace/real is just a host path: mounted turns from inside to
// outside, while the relative inlink still works.
TEST_F(WorkPathTest, ResolveInTreeWithoutAMountRefusesEveryAbsoluteTarget) {
  VANTREL_SKIP_ON_WINDOWS("every case reads a link, and making links takes a privilege on Windows");
  checkResolve(work_, kRunnerTree, FinalLink::follow,
               {
                   {"inlink/file.txt", "real/file.txt"},
                   {"mounted/file.txt", "outside"},
                   {"abslink/file.txt", "outside"},
                   {"outlink/file.txt", "outside"},
               });
}

// Parents are resolved but the last name is returned as it stands, since it may not exist yet. "."
// and "a/.." come down to the directory itself and leave no name to write.
TEST_F(WorkPathTest, ResolveInTreeForWritingKeepsTheFinalElementAndCreatesNothing) {
  put("work/plain.txt", "p");
  checkResolve(work_, kJobWorkspace, FinalLink::keep,
               {
                   {"new/deeper/file", "new/deeper/file"},
                   {"../x", "outside"},
                   {"/tmp/x", "outside"},
                   {".", "outside"},
                   {"a/..", "outside"},
                   {"plain.txt/x", "mkdir " + path("work/plain.txt") + ": not a directory"},
               });
#if !defined(_WIN32)  // making links takes a privilege on Windows
  // The missing element counts as a directory that ".." cancels again, which leaves real, and then
  // x.
  symlink("missing/../real", "work/via-missing");
  // The place of a link decides: outlink alone is kept, but in outlink/x it is a parent, is
  // followed and leads out.
  checkResolve(work_, kJobWorkspace, FinalLink::keep,
               {
                   {"inlink/x", "real/x"},
                   {"mounted/new/x", "real/new/x"},
                   {"dangling", "dangling"},  // the link itself would be replaced
                   {"outlink", "outlink"},
                   {"abslink", "abslink"},
                   {"outlink/x", "outside"},
                   {"abslink/x", "outside"},
                   {"dangling/x", "nowhere/x"},  // created as a plain directory, inside
                   {"via-missing/x", "real/x"},
               });
#endif
  EXPECT_FALSE(exists("work/new"));
  EXPECT_FALSE(exists("work/nowhere"));
  auto r = ResolveInTree(path("nope"), "x", kJobWorkspace, FinalLink::follow);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(IsOutsidePath(r.error()));
}

// Whether a host file exists never changes the answer.
TEST_F(WorkPathTest, ResolveInTreeNeverLooksOutside) {
  std::vector<std::pair<std::string, std::string>> pairs = {{"../secret/file.txt", "../secret/none.txt"},
                                                            {"../../etc/passwd", "../../etc/no-such-file"}};
#if !defined(_WIN32)  // making links takes a privilege on Windows
  symlink("/etc/passwd", "work/host-present");
  symlink("/etc/no-such-file", "work/host-absent");
  symlink("../secret/file.txt", "work/rel-present");
  symlink("../secret/none.txt", "work/rel-absent");
  pairs.insert(pairs.begin(), {{"host-present", "host-absent"}, {"rel-present", "rel-absent"}});
#endif
  for (auto final_link : {FinalLink::follow, FinalLink::keep}) {
    for (const auto& [a, b] : pairs) {
      // With "/x" the link becomes a parent and is followed even under keep. A lookup on the host
      // could then tell a file ("not a directory") from a missing name.
      for (std::string suffix : {"", "/x"}) {
        auto ra = ResolveInTree(work_, a + suffix, kJobWorkspace, final_link);
        auto rb = ResolveInTree(work_, b + suffix, kJobWorkspace, final_link);
        // A mismatch ends the test here, because the branch below reads rb by what ra holds.
        ASSERT_EQ(ra.ok(), rb.ok()) << a << suffix;
        if (ra.ok()) {
          EXPECT_EQ(*ra, a + suffix);  // kept final links
          EXPECT_EQ(*rb, b + suffix);
        } else {
          EXPECT_TRUE(IsOutsidePath(ra.error())) << a << suffix << ": " << ra.error().Message();
          EXPECT_TRUE(IsOutsidePath(rb.error())) << b << suffix << ": " << rb.error().Message();
        }
      }
    }
  }
}

TEST_F(WorkPathTest, PassesThroughSymlinkSeesAnyLinkBelowTheDirectory) {
  VANTREL_SKIP_ON_WINDOWS("making links takes a privilege on Windows");
  EXPECT_TRUE(PassesThroughSymlink(work_, "inlink/file.txt"));
  // The target is missing, so the check has to look at the link itself and not at what it leads
  // to.
  EXPECT_TRUE(PassesThroughSymlink(work_, "dangling"));
  EXPECT_TRUE(PassesThroughSymlink(work_, "outlink"));
  EXPECT_FALSE(PassesThroughSymlink(work_, "real/file.txt"));
  EXPECT_FALSE(PassesThroughSymlink(work_, "real/new/deeper"));
  // The directory itself may be reached through a link.
  symlink("work", "worklink");
  EXPECT_FALSE(PassesThroughSymlink(path("worklink"), "real/file.txt"));
}

}  // namespace
}  // namespace vantrel::runner::tree
