/*
 * Drives ReadTar over gzip-compressed tar streams and checks what lands on disk, what is refused
 * and with which message. Archives come from a Python fixture, except in the last test, which
 * reads back what WriteTar wrote. Everything is unpacked into root/work, and root/outside stands
 * next to it as a place that has to stay untouched. Streams are handed over in chunks, down to one
 * byte, because the reader may not count on where a chunk ends. An error stops the unpacking, and
 * files finished before it stay.
 */
#include "runner/archive/archive_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>

#include "base/format.h"
#include "runner/archive/archive_write.h"
#include "runner/testdata/fixture.h"
#include "testutil/platform.h"

namespace vantrel::runner::archive {
namespace {

using fixture::chunkedReader;
using Json = nlohmann::json;

class ReadTarTest : public fixture::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    mkdir("work");
    mkdir("outside");
  }
  // Unpacks the archive Python makes of `members` into root/work.
  base::Error unpack(const Json& members, const TarLimits& limits = {}) {
    fixture::makeArchive(path("in.tgz"), members);
    return unpackFile(path("in.tgz"), limits);
  }
  base::Error unpackFile(const std::string& file, const TarLimits& limits = {}) {
    auto data = sys::ReadFile(file);
    // A failed read is recorded and the call goes on with an empty stream, since ASSERT can't be
    // used in a function that returns a value.
    EXPECT_TRUE(data.ok());
    return ReadTar(base::Context::Background(), chunkedReader(data.ok() ? *data : "", 4096), path("work"),
                   limits);
  }
  // The names below root/work, depth first, "/" after directories.
  std::vector<std::string> listing(const std::string& rel = "work") {
    std::vector<std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(path(rel));
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      std::string name = it->path().lexically_relative(path(rel)).generic_string();
      // is_directory follows links, so the second test keeps a link to a directory from being
      // listed with "/".
      out.push_back(it->is_directory() && !it->is_symlink() ? name + "/" : name);
    }
    // Directory order is unspecified; sorting makes the lists comparable, and plain byte order
    // puts "c/" before "c/d.txt".
    std::sort(out.begin(), out.end());
    return out;
  }
};

struct NameCase {
  std::string label;
  Json members;
  std::string want_error;                 // empty: success
  std::vector<std::string> want_listing;  // of root/work afterwards
  std::map<std::string, std::string> want_content = {};
};

// Names are judged after cleaning, but messages quote them as they stand in the archive:
// "a/../b.txt" cleans to "b.txt" and is accepted, "a/../../x" cleans to "../x" and is refused
// under its full spelling. A name that cleans to the directory itself, "a/..", is refused too, as
// it leaves no file to write.
TEST_F(ReadTarTest, EntryNames) {
  VANTREL_SKIP_ON_WINDOWS(fixture::kPythonFixture);
  const NameCase cases[] = {
      {"cleaned names stay inside",
       Json::array({{{"name", "a/../b.txt"}, {"data", "b"}}, {{"name", "./c//d.txt"}, {"data", "d"}}}),
       "",
       {"b.txt", "c/", "c/d.txt"},
       {{"b.txt", "b"}, {"c/d.txt", "d"}}},
      {"parent escape stops after earlier entries",
       Json::array({{{"name", "ok.txt"}, {"data", "ok"}},
                    {{"name", "../outside/x"}, {"data", "evil"}},
                    {{"name", "after.txt"}, {"data", "late"}}}),
       R"(unsafe path "../outside/x")",
       {"ok.txt"},
       {{"ok.txt", "ok"}}},
      {"bare parent", Json::array({{{"name", ".."}, {"data", "x"}}}), R"(unsafe path "..")", {}},
      {"climbs out after cleaning",
       Json::array({{{"name", "a/../../x"}, {"data", "x"}}}),
       R"(unsafe path "a/../../x")",
       {}},
      {"absolute", Json::array({{{"name", "/etc/x"}, {"data", "x"}}}), R"(unsafe path "/etc/x")", {}},
      {"the directory itself", Json::array({{{"name", "a/.."}, {"data", "x"}}}), R"(unsafe path "a/..")", {}},
      {"quoted with escapes",
       Json::array({{{"name", "../\"q\"\n\xc3\xa9"}, {"data", "x"}}}),
       R"(unsafe path "../\"q\"\né")",
       {}},
      {"a later entry overwrites an earlier one",
       Json::array({{{"name", "same.txt"}, {"data", "first"}}, {{"name", "same.txt"}, {"data", "second"}}}),
       "",
       {"same.txt"},
       {{"same.txt", "second"}}},
      {"long GNU name",
       Json::array({{{"name", std::string(120, 'g') + "/" + std::string(150, 'h')},
                     {"data", "x"},
                     {"format", "gnu"}}}),
       "",
       {std::string(120, 'g') + "/", std::string(120, 'g') + "/" + std::string(150, 'h')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Cases share one destination; without a fresh one the files of the case before would show up
    // in the listing.
    ASSERT_TRUE(sys::RemoveAll(path("work")).ok());
    mkdir("work");
    auto err = unpack(c.members);
    EXPECT_EQ(err.Message(), c.want_error);
    EXPECT_EQ(listing(), c.want_listing);
    EXPECT_EQ(listing("outside"), std::vector<std::string>{});
    for (const auto& [rel, content] : c.want_content) EXPECT_EQ(get("work/" + rel), content) << rel;
  }
}

// Entries that aren't regular files are skipped without an error, directories among them, so "d"
// doesn't appear. "sl" exists just because "sl/x" needs a parent: had the link entry been made, x
// would have ended up in root/outside.
TEST_F(ReadTarTest, OnlyRegularFilesAreCreated) {
  VANTREL_SKIP_ON_WINDOWS(fixture::kPythonFixture);
  ASSERT_TRUE(unpack(Json::array({
                         {{"name", "d"}, {"type", "dir"}},
                         {{"name", "sl"}, {"type", "symlink"}, {"link", path("outside")}},
                         {{"name", "hl"}, {"type", "hardlink"}, {"link", "f.txt"}},
                         {{"name", "dev"}, {"type", "chardev"}},
                         {{"name", "ff"}, {"type", "fifo"}},
                         {{"name", "f.txt"}, {"data", "file"}},
                         {{"name", "sl/x"}, {"data", "under a name that was a link entry"}},
                     }))
                  .ok());
  EXPECT_EQ(listing(), (std::vector<std::string>{"f.txt", "sl/", "sl/x"}));
  EXPECT_EQ(get("work/f.txt"), "file");
  EXPECT_EQ(listing("outside"), std::vector<std::string>{});
}

// These links are on disk before the unpack, so checking the name alone can't catch them. A link
// is refused wherever it leads, even "inlink", whose target lies inside root/work. "dangling"
// matters because opening it for writing could create outside/new.txt.
TEST_F(ReadTarTest, RefusesDestinationsThroughExistingLinks) {
  VANTREL_SKIP_ON_WINDOWS("making links takes a privilege on Windows");
  put("outside/target.txt", "keep");
  mkdir("work/real");
  symlink("../outside", "work/outlink");
  symlink("real", "work/inlink");
  symlink("../outside/target.txt", "work/filelink");
  symlink("../outside/new.txt", "work/dangling");
  struct Case {
    std::string name;
  } cases[] = {{"outlink/x"}, {"inlink/x"}, {"filelink"}, {"dangling"}, {"./outlink/../filelink"}};
  for (const auto& c : cases) {
    // One archive for each name, since the first refusal ends an unpack.
    auto err = unpack(Json::array({{{"name", c.name}, {"data", "evil"}}}));
    EXPECT_EQ(err.Message(), base::Format("unsafe path %q", c.name));
  }
  EXPECT_EQ(get("outside/target.txt"), "keep");
  EXPECT_EQ(listing("outside"), std::vector<std::string>{"target.txt"});
  EXPECT_EQ(listing("work/real"), std::vector<std::string>{});
}

TEST_F(ReadTarTest, FilesGetMode0644AndTheTimeOfExtraction) {
  VANTREL_SKIP_ON_WINDOWS(fixture::kPythonFixture);
  // The old content is longer than the new and its mode is 0600, so leftovers of either would
  // show: the file has to be cut to "new" and set to 0644.
  put("work/existing.sh", "old content that is longer");
  ASSERT_EQ(::chmod(path("work/existing.sh").c_str(), 0600), 0);
  time_t before = ::time(nullptr);
  ASSERT_TRUE(unpack(Json::array({{{"name", "existing.sh"}, {"data", "new"}, {"mode", 0755}},
                                  {{"name", "bin/tool"}, {"data", "t"}, {"mode", 04755}}}))
                  .ok());
  EXPECT_EQ(get("work/existing.sh"), "new");
  EXPECT_EQ(modeOf("work/existing.sh") & 07777, 0644u);
  // The archive asks for 04755 here; the mask 07777 includes the set-user-ID bit, so its loss is
  // checked as well.
  EXPECT_EQ(modeOf("work/bin/tool") & 07777, 0644u);
  struct stat st {};
  ASSERT_EQ(::stat(path("work/bin/tool").c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before);  // not the archive's 2023 time
}

TEST_F(ReadTarTest, StreamsThatAreNotGzipWriteNothing) {
  VANTREL_SKIP_ON_WINDOWS(fixture::kPythonFixture);
  fixture::makeArchive(path("in.tgz"), Json::array({{{"name", "a.txt"}, {"data", "a"}}}));
  sys::Command gunzip;
  gunzip.program = "/usr/bin/python3";
  gunzip.args = {"-c",
                 "import gzip,sys; sys.stdout.buffer.write(gzip.decompress(open(sys.argv[1],'rb').read()))",
                 path("in.tgz")};
  auto plain_tar = sys::Run(base::Context::Background(), gunzip);
  ASSERT_TRUE(plain_tar.ok() && plain_tar->ok());
  // "\x1f" alone is half of the gzip magic, and "\x1f\x8b\x07rest" has the magic but names method
  // 7, where gzip uses 8, deflate.
  for (const std::string& data : {std::string(), std::string("\x1f"), std::string("hello, not gzip"),
                                  std::string("\x1f\x8b\x07rest"), plain_tar->out}) {
    auto err = ReadTar(base::Context::Background(), chunkedReader(data, 1), path("work"));
    EXPECT_EQ(err.Message(), "gzip: invalid header") << data.size();
  }
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(ReadTarTest, BrokenStreamsFail) {
  VANTREL_SKIP_ON_WINDOWS(fixture::kPythonFixture);
  std::string big(200000, ' ');
  std::mt19937 rng(3);
  // Random characters from '!' to 'z' shrink little, so half of the compressed file still ends in
  // the middle of the entry's data; the fixed seed makes each run alike.
  for (char& c : big) c = static_cast<char>('!' + rng() % 90);
  fixture::makeArchive(path("in.tgz"), Json::array({{{"name", "big.bin"}, {"data", big}}}));
  auto whole = sys::ReadFile(path("in.tgz"));
  ASSERT_TRUE(whole.ok());
  // A damaged header checksum (offset 148 of the first header).
  fixture::runFixture({"damage", path("in.tgz"), path("damaged.tgz"), "148"});
  auto damaged = sys::ReadFile(path("damaged.tgz"));
  ASSERT_TRUE(damaged.ok());
  for (const std::string& data : {whole->substr(0, 20), whole->substr(0, whole->size() / 2), *damaged}) {
    auto err = ReadTar(base::Context::Background(), chunkedReader(data, 4096), path("work"));
    ASSERT_FALSE(err.ok()) << data.size();
    // Searching at position 0 alone makes this a test for the prefix; the rest of the text may
    // depend on where the stream breaks.
    EXPECT_EQ(err.Message().rfind("read archive: ", 0), 0u) << err.Message();
  }
}

// The gzip trailer carries the CRC-32 and the length of the tar stream; an
// archive whose trailer is cut off or does not match must not count as
// complete, even when every tar entry before it reads well.
TEST_F(ReadTarTest, DamagedOrTruncatedGzipTrailersFail) {
  VANTREL_SKIP_ON_WINDOWS(fixture::kPythonFixture);
  std::string noise(300000, ' ');
  std::mt19937 rng(5);
  for (char& c : noise) c = static_cast<char>('!' + rng() % 90);
  fixture::makeArchive(path("in.tgz"), Json::array({{{"name", "a.txt"}, {"data", "alpha"}},
                                                    {{"name", "b.txt"}, {"data", noise}}}));
  auto whole = sys::ReadFile(path("in.tgz"));
  ASSERT_TRUE(whole.ok());
  const size_t n = whole->size();
  auto flipped = [&](size_t at) {
    std::string s = *whole;
    // XOR with a nonzero value changes the byte whatever it was.
    s[at] = static_cast<char>(s[at] ^ 0x5a);
    return s;
  };
  // The trailer is the last 8 bytes: the CRC-32 at n-8 to n-5, then the length at n-4 to n-1.
  // Flipping n-6 therefore hits the checksum and n-2 the length, and cutting 8, 4 or 1 bytes
  // leaves the trailer absent or partial.
  struct Case {
    std::string label, data, want;
  } cases[] = {
      {"trailer cut off", whole->substr(0, n - 8), "read archive: gzip: unexpected end of stream"},
      {"length cut off", whole->substr(0, n - 4), "read archive: gzip: unexpected end of stream"},
      {"one byte short", whole->substr(0, n - 1), "read archive: gzip: unexpected end of stream"},
      {"bad checksum", flipped(n - 6), "read archive: gzip: invalid checksum"},
      {"bad length", flipped(n - 2), "read archive: gzip: invalid length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto err = ReadTar(base::Context::Background(), chunkedReader(c.data, 1000), path("work"));
    EXPECT_EQ(err.Message(), c.want);
  }
  // Damage inside the compressed data is caught by the inflater or, at
  // the latest, by the checksum.
  for (size_t at : {size_t{12}, n / 2, n - 12}) {
    auto err = ReadTar(base::Context::Background(), chunkedReader(flipped(at), 1000), path("work"));
    ASSERT_FALSE(err.ok()) << at;
    EXPECT_EQ(err.Message().rfind("read archive: ", 0), 0u) << at << ": " << err.Message();
  }
  // The intact archive still reads.
  ASSERT_TRUE(ReadTar(base::Context::Background(), chunkedReader(*whole, 1000), path("work")).ok());
  EXPECT_EQ(get("work/a.txt"), "alpha");
}

TEST_F(ReadTarTest, SourceErrorsAndCancellationAreReturnedUnchanged) {
  VANTREL_SKIP_ON_WINDOWS(fixture::kPythonFixture);
  fixture::makeArchive(path("in.tgz"),
                       Json::array({{{"name", "a.txt"}, {"data", std::string(100000, 'a')}}}));
  auto data = sys::ReadFile(path("in.tgz"));
  ASSERT_TRUE(data.ok());
  const base::Error reset("read tcp: connection reset by peer");
  int calls = 0;
  auto err = ReadTar(
      base::Context::Background(),
      [&]() -> base::Result<std::string> {
        if (calls++ == 0) return data->substr(0, 100);
        return reset;
      },
      path("work"));
  EXPECT_TRUE(err.Is(reset)) << err.Message();

  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // Canceled before the call, so ReadTar has to look at the context and not just at the data,
  // which is whole.
  cancel();
  err = ReadTar(ctx, chunkedReader(*data, 4096), path("work"));
  EXPECT_TRUE(err.Is(base::Canceled())) << err.Message();
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(ReadTarTest, LimitsBoundWhatIsUnpacked) {
  VANTREL_SKIP_ON_WINDOWS(fixture::kPythonFixture);
  const Json members = Json::array({{{"name", "one.txt"}, {"data", "0123456789"}},
                                    {{"name", "d"}, {"type", "dir"}},
                                    {{"name", "two.txt"}, {"data", "0123456789"}}});
  // one.txt brings the total to 10; two.txt would make it 20, over 15, and is refused before its
  // file is created.
  auto err = unpack(members, TarLimits{.max_bytes = 15, .max_entries = 100});
  EXPECT_EQ(err.Message(), "archive too large: more than 15 bytes");
  EXPECT_EQ(listing(), std::vector<std::string>{"one.txt"});  // no partial two.txt

  ASSERT_TRUE(sys::RemoveAll(path("work/one.txt")).ok());
  // The directory "d" counts as an entry although it is not created, which makes two.txt the
  // third.
  err = unpack(members, TarLimits{.max_bytes = 100, .max_entries = 2});
  EXPECT_EQ(err.Message(), "archive too large: more than 2 entries");
  EXPECT_EQ(listing(), std::vector<std::string>{"one.txt"});

  // Both limits are inclusive: exactly 20 bytes and 3 entries pass.
  ASSERT_TRUE(unpack(members, TarLimits{.max_bytes = 20, .max_entries = 3}).ok());
  EXPECT_EQ(listing(), (std::vector<std::string>{"one.txt", "two.txt"}));
}

TEST_F(ReadTarTest, CannotCreateTheFileIsAnError) {
  VANTREL_SKIP_ON_WINDOWS(fixture::kPythonFixture);
  // A nonempty directory stands where the first archive wants a file, and a plain file stands
  // where the second needs a directory; each error names the path that blocked it.
  mkdir("work/taken/sub");
  put("work/file", "x");
  auto err = unpack(Json::array({{{"name", "taken"}, {"data", "x"}}}));
  EXPECT_EQ(err.Message(), "open " + path("work/taken") + ": is a directory");
  err = unpack(Json::array({{{"name", "file/below"}, {"data", "x"}}}));
  EXPECT_EQ(err.Message(), "mkdir " + path("work/file") + ": not a directory");
}

// Needs no Python and no links, so it isn't skipped on Windows.
TEST_F(ReadTarTest, ReadsWhatWriteTarWrote) {
  std::string bin(70000, '\0');
  // 31 is odd, so the low byte of i * 31 runs through all 256 values, zero included, before
  // repeating.
  for (size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<char>(i * 31);
  put("src/out/app.bin", bin);
  // Both parts of the name are longer than the 100 bytes of the classic tar name field, so
  // splitting at the slash, as ustar does, can't make it fit.
  put("src/" + std::string(110, 'n') + "/" + std::string(120, 'm'), "long");
  put("src/empty", "");
  std::string archive;
  ASSERT_TRUE(WriteTar(base::Context::Background(),
                       [&](std::string_view chunk) {
                         archive.append(chunk);
                         return base::Error();
                       },
                       path("src"),
                       {"out/app.bin", std::string(110, 'n') + "/" + std::string(120, 'm'), "empty"})
                  .ok());

  auto err = ReadTar(base::Context::Background(), chunkedReader(archive, 1), path("work"));
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(get("work/out/app.bin"), bin);
  EXPECT_EQ(get("work/" + std::string(110, 'n') + "/" + std::string(120, 'm')), "long");
  EXPECT_EQ(get("work/empty"), "");
}

}  // namespace
}  // namespace vantrel::runner::archive
