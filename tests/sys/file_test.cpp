/*
 * Exercises the descriptor-level file calls on real files in a fresh temporary directory per test:
 * opening, creating, listing, removing and copying. Helpers of the fixture put files and links in
 * place, the call under test runs, and the outcome is read back by path. Parts that need a
 * symbolic link come after or beside the others, so a system that refuses links still runs the
 * rest.
 */
#include "sys/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "sys/fs.h"
#include "testutil/temp_dir.h"

namespace vantrel::sys {

using base::Error;

namespace {

namespace fs = std::filesystem;

class FileTest : public testing::Test {
 protected:
  std::string path(std::string_view name) const { return JoinPath(tmp_.path(), name); }
  void put(std::string_view name, std::string_view data) const {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(WriteFile(path(name), data, 0600).ok());
  }
  // A symbolic link; false where the system refuses to make one (Windows
  // without the privilege).
  bool link(std::string_view target, std::string_view name) const {
    // With an error_code the call reports a refusal instead of throwing.
    std::error_code ec;
    fs::create_symlink(fs::path(std::string(target)), fs::path(path(name)), ec);
    return !ec;
  }
  std::string readAll(const std::string& p) const {
    auto text = ReadFile(p);
    EXPECT_TRUE(text.ok()) << text.error().Message();
    // A failed read is recorded and yields an empty string, so the caller's comparison still runs.
    return text ? *text : std::string();
  }
  testutil::TempDir tmp_{"vantrel-file-"};
};

TEST_F(FileTest, OpenNoFollowOpensAFileAndRefusesALink) {
  put("real", "content");
  auto fd = OpenNoFollow(path("real"), Access::read);
  ASSERT_TRUE(fd.ok()) << fd.error().Message();
  // Reading up to 100 bytes from offset 2 of the 7-byte "content" gives the 5 bytes that are left.
  auto data = ReadAt(fd->get(), 2, 100, "real");
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(*data, "ntent");  // fewer than asked only at the end

  if (!link(path("real"), "link")) GTEST_SKIP() << "no symbolic links here";
  // Each access mode is tried, since a mode that writes could otherwise change the file behind the
  // link; its content is checked after the loop.
  for (Access access : {Access::read, Access::write, Access::read_write}) {
    auto refused = OpenNoFollow(path("link"), access);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().Message(), "open " + path("link") + ": too many levels of symbolic links");
  }
  EXPECT_EQ(readAll(path("real")), "content");
}

TEST_F(FileTest, CreateExclusiveRefusesAnyExistingNameAndAppends) {
  auto fd = CreateExclusive(path("new"), 0600, Append::yes);
  ASSERT_TRUE(fd.ok()) << fd.error().Message();
  ASSERT_TRUE(WriteAll(fd->get(), "one\n", "new").ok());
  ASSERT_TRUE(WriteAll(fd->get(), "two\n", "new").ok());
  // The two lines make 8 bytes; cutting at 6 leaves "one\ntw". Append mode then writes at offset
  // 6, while a plain descriptor still positioned at 8 would leave two NUL bytes between.
  ASSERT_TRUE(Truncate(fd->get(), 6, "new").ok());
  ASSERT_TRUE(WriteAll(fd->get(), "three\n", "new").ok());  // at the end, wherever that is now
  fd->Reset();
  EXPECT_EQ(readAll(path("new")), "one\ntwthree\n");

  auto again = CreateExclusive(path("new"), 0600);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(IsExist(again.error())) << again.error().Message();
  EXPECT_EQ(again.error().Message(), "create " + path("new") + ": file exists");

  // A dangling link is a name that exists: nothing is created where it points.
  if (!link(path("elsewhere"), "dangling")) GTEST_SKIP() << "no symbolic links here";
  auto through = CreateExclusive(path("dangling"), 0600);
  ASSERT_FALSE(through.ok());
  EXPECT_TRUE(IsExist(through.error())) << through.error().Message();
  EXPECT_FALSE(fs::exists(path("elsewhere")));
}

TEST_F(FileTest, ListDirNamesEveryEntryWithItsOwnType) {
  put("a.log", "12345");
  ASSERT_TRUE(MakeDir(path("sub"), 0700).ok());
  const bool links = link(path("sub"), "to-sub");
  auto entries = ListDir(tmp_.path());
  ASSERT_TRUE(entries.ok()) << entries.error().Message();
  // Directory order is not defined, so the entries are sorted before they are checked by index.
  std::sort(entries->begin(), entries->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  // The exact count also shows that "." and ".." are not listed.
  ASSERT_EQ(entries->size(), links ? 3u : 2u);
  EXPECT_EQ((*entries)[0].name, "a.log");
  EXPECT_EQ((*entries)[0].type, EntryType::file);
  EXPECT_EQ((*entries)[0].size, 5u);
  EXPECT_EQ((*entries)[1].name, "sub");
  EXPECT_EQ((*entries)[1].type, EntryType::dir);
  if (links) {
    EXPECT_EQ((*entries)[2].name, "to-sub");
    EXPECT_EQ((*entries)[2].type, EntryType::link);  // not followed to the directory
  }

  auto missing = ListDir(path("gone"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
}

TEST_F(FileTest, RemoveFileRemovesALinkNotItsTarget) {
  put("target", "kept");
  // Removing a name that does not exist counts as success.
  EXPECT_TRUE(RemoveFile(path("never-there")).ok());
  if (link(path("target"), "link")) {
    ASSERT_TRUE(RemoveFile(path("link")).ok());
    // symlink_status looks at the name itself; a check that follows links would test the target,
    // which is still there.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(path("link"))));
    EXPECT_EQ(readAll(path("target")), "kept");
  }
  ASSERT_TRUE(RemoveFile(path("target")).ok());
  EXPECT_FALSE(fs::exists(path("target")));
}

TEST_F(FileTest, MakeDirTellsAnExistingName) {
  ASSERT_TRUE(MakeDir(path("d"), 0700).ok());
  EXPECT_TRUE(fs::is_directory(path("d")));
  Error again = MakeDir(path("d"), 0700);
  EXPECT_TRUE(IsExist(again)) << again.Message();
  // Only the last component is made, so a missing parent is an error of its own kind, distinct
  // from a name already taken.
  Error parentless = MakeDir(path("no/d"), 0700);
  EXPECT_TRUE(IsNotExist(parentless)) << parentless.Message();
}

TEST_F(FileTest, UniqueFilesGetNamesOfTheirOwnAndReadBackAfterARewind) {
  std::set<std::string> names;
  for (int i = 0; i < 5; ++i) {
    auto f = CreateUniqueFile(tmp_.path(), ".inputs-");
    ASSERT_TRUE(f.ok()) << f.error().Message();
    EXPECT_EQ(Dir(f->path), tmp_.path());
    EXPECT_EQ(f->path.rfind(path(".inputs-"), 0), 0u) << f->path;
    // The prefix is followed by six characters that make the name unique.
    EXPECT_EQ(f->path.size(), path(".inputs-").size() + 6);
    names.insert(f->path);
    if (i == 0) {
      ASSERT_TRUE(WriteAll(f->fd.get(), "abcdef", f->path).ok());
      // After the write the position is at offset 6, where a read would return nothing. Back at
      // the start, the 4-byte buffer takes "abcd" of the six bytes.
      ASSERT_TRUE(Rewind(f->fd.get(), f->path).ok());
      char buf[4];
      auto n = Read(f->fd.get(), buf, sizeof buf, f->path);
      ASSERT_TRUE(n.ok());
      EXPECT_EQ(std::string(buf, *n), "abcd");
    }
  }
  EXPECT_EQ(names.size(), 5u);
}

TEST_F(FileTest, CopyToEndCopiesFromTheCurrentPosition) {
  std::string big(300 << 10, 'x');
  // A marker every 4097 bytes drifts by one against 4096-byte blocks, which helps to expose a
  // block that was dropped or put in the wrong place.
  for (size_t i = 0; i < big.size(); i += 4097) big[i] = static_cast<char>('a' + i % 26);
  put("from", big);
  auto from = OpenNoFollow(path("from"), Access::read);
  ASSERT_TRUE(from.ok());
  char skip[10];
  // This read moves the position to 10, so the copy must leave out the first 10 bytes.
  ASSERT_TRUE(Read(from->get(), skip, sizeof skip, "from").ok());
  auto to = CreateExclusive(path("to"), 0600);
  ASSERT_TRUE(to.ok());
  ASSERT_TRUE(CopyToEnd(from->get(), "from", to->get(), "to").ok());
  to->Reset();
  EXPECT_TRUE(readAll(path("to")) == big.substr(sizeof skip));
}

TEST_F(FileTest, PathsWithANulByteReachNoSystemCall) {
  // A C string would end at the NUL and name the file "a". That name must still be absent at the
  // end, which shows that no call acted on the cut path.
  const std::string nul = path("a") + std::string(1, '\0') + "b";
  EXPECT_FALSE(OpenNoFollow(nul, Access::read).ok());
  EXPECT_FALSE(CreateExclusive(nul, 0600).ok());
  EXPECT_FALSE(ListDir(nul).ok());
  // The message is checked here because a cut path would name a missing file, and removing one of
  // those succeeds.
  Error removed = RemoveFile(nul);
  EXPECT_NE(removed.Message().find("path holds a NUL byte"), std::string::npos) << removed.Message();
  EXPECT_FALSE(MakeDir(nul, 0700).Message().empty());
  EXPECT_FALSE(fs::exists(path("a")));
}

}  // namespace

}  // namespace vantrel::sys
