/*
 * Checks the tar writer from end to end: each test lays out files under a temporary root, runs
 * WriteTar over a list of relative paths, and reads the result back with an independent tool or
 * with GunzipReader. Most tests go through writeArchive, which gathers the sink's chunks and saves
 * them as out.tgz for inspection. Tests that care about the chunks themselves, such as their size,
 * a failing sink or a cancelled context, call WriteTar directly with their own sink. Cases that
 * need links, a FIFO, Python or GNU tools are skipped on Windows.
 */
#include "runner/archive/archive_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <random>

#include "base/format.h"
#include "runner/archive/gunzip.h"
#include "runner/testdata/fixture.h"
#include "testutil/platform.h"

namespace vantrel::runner::archive {
namespace {

using fixture::inspectArchive;

// Fixture whose archive root is always the work directory, so files put beside it, such as secret/
// or host/, lie outside the root and must not turn up in an archive.
class WriteTarTest : public fixture::TempDirTest {
 protected:
  // Writes the archive of `paths` under root/work to root/out.tgz.
  base::Error writeArchive(const std::vector<std::string>& paths) {
    std::string out;
    auto err = WriteTar(
        base::Context::Background(),
        [&](std::string_view chunk) {
          out.append(chunk);
          return base::Error();
        },
        path("work"), paths);
    // The file is saved even when WriteTar failed, and the error goes back to the caller to judge.
    EXPECT_TRUE(sys::WriteFile(path("out.tgz"), out, 0644).ok());
    return err;
  }
#if !defined(_WIN32)
  void setTime(const std::string& rel, time_t sec, long nsec) {
    // The two entries are access time and modification time; both get the same value, and the
    // tests read back only the second.
    struct timespec ts[2] = {{sec, nsec}, { sec, nsec }};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(rel).c_str(), ts, 0), 0);
  }
#endif
};

#if !defined(_WIN32)
TEST_F(WriteTarTest, WritesListedRegularFilesInOrderWithFixedHeaders) {
  put("work/out/app.bin", "binary\x01\x02");
  put("work/b.txt", "bee");
  put("secret/secret.txt", "do not ship");
  ASSERT_EQ(::chmod(path("work/out/app.bin").c_str(), 0755), 0);
  // The fraction of 0.9 s must be dropped: the expected mtime is 1600000000, where rounding would
  // give 1600000001.
  setTime("work/out/app.bin", 1600000000, 900000000);
  setTime("work/b.txt", 1500000000, 0);
  // A plain blocking open of a FIFO for reading waits for a writer, so the archive writer has to
  // recognise it without getting stuck.
  ASSERT_EQ(::mkfifo(path("work/fifo").c_str(), 0644), 0);
  symlink("b.txt", "work/inlink");
  symlink("../secret", "work/outlink");

  // Only four of these ten entries are archived. The directory, the missing file, the path
  // climbing out with "..", the FIFO, the path through a link leading outside and the absolute
  // path are dropped without an error. The last three entries name the same file, and each gets
  // its own member under the spelling given.
  ASSERT_TRUE(writeArchive({"out/app.bin", "out", "missing.txt", "../secret/secret.txt", "fifo",
                            "outlink/secret.txt", path("work/b.txt"), "b.txt", "inlink", "./b.txt"})
                  .ok());

  auto got = inspectArchive(path("out.tgz"));
  EXPECT_EQ(got["forge_error"], "");
  struct Want {
    std::string name, data;
    int64_t mtime;
  } want[] = {
      {"out/app.bin", "binary\x01\x02", 1600000000},
      {"b.txt", "bee", 1500000000},
      {"inlink", "bee", 1500000000},
      {"./b.txt", "bee", 1500000000},
  };
  // Fatal on a mismatch, because the loop below indexes members by position.
  ASSERT_EQ(got["members"].size(), std::size(want)) << got.dump();
  for (size_t i = 0; i < std::size(want); ++i) {
    const auto& m = got["members"][i];
    EXPECT_EQ(m["name"], want[i].name);
    EXPECT_EQ(m["data"], want[i].data) << want[i].name;
    EXPECT_EQ(m["size"], want[i].data.size()) << want[i].name;
    EXPECT_EQ(m["mtime"], want[i].mtime) << want[i].name;
    EXPECT_EQ(m["type"], "file") << want[i].name;
    // The mode is fixed as well: app.bin was set to 0755 above and is still listed as 0644.
    EXPECT_EQ(m["mode"], 0644) << want[i].name;
    EXPECT_EQ(m["uid"], 0);
    EXPECT_EQ(m["gid"], 0);
    EXPECT_EQ(m["uname"], "");
    EXPECT_EQ(m["gname"], "");
    EXPECT_EQ(m["linkname"], "");
    // The literal is split so that the zeros are not read as part of the octal escape, and the
    // length of 8 keeps the NUL inside the string.
    EXPECT_EQ(m["magic"], std::string("ustar\0"
                                      "00",
                                      8))
        << want[i].name;
    EXPECT_EQ(m["pax"], nlohmann::json::array()) << want[i].name;  // short names need no extension
  }
}

#else
TEST_F(WriteTarTest, WritesListedRegularFilesInOrderWithFixedHeaders) {
  GTEST_SKIP() << "POSIX only: " << fixture::kPythonFixture << "; the cases need links and a FIFO";
}
#endif

// The archive holds what the job's container sees: a link to
// /workspace/... is its file in the workspace, any way out is skipped.
TEST_F(WriteTarTest, LinksReadAsTheJobsContainerReadsThem) {
  VANTREL_SKIP_ON_WINDOWS("making links takes a privilege on Windows");
  put("work/out/real.txt", "real");
  put("host/secret.txt", "do not ship");
  // Inside the container this target exists; on the host it stands for work/out/real.txt under the
  // test's root.
  symlink("/workspace/out/real.txt", "work/out/abs");
  symlink(path("host/secret.txt"), "work/out/host");
  // The target is a workspace file, but spelled with its host path, which means nothing inside the
  // container, so it is skipped too.
  symlink(path("work/out/real.txt"), "work/out/host-spelling");
  symlink("/", "work/out/root");
  symlink("/dev/null", "work/out/null");

  // The one good link comes last, which shows that the skipped ones before it do not end the run.
  ASSERT_TRUE(writeArchive({"out/host", "out/host-spelling", "out/root", "out/null", "out/abs"}).ok());

  auto got = inspectArchive(path("out.tgz"));
  EXPECT_EQ(got["forge_error"], "");
  ASSERT_EQ(got["members"].size(), 1u) << got.dump();
  EXPECT_EQ(got["members"][0]["name"], "out/abs");
  EXPECT_EQ(got["members"][0]["data"], "real");
}

// The stream ends with the gzip trailer, whose length field is the size of
// the whole tar stream: no padding follows it.
TEST_F(WriteTarTest, TheStreamEndsWithTheGzipTrailer) {
  put("work/a.txt", std::string(3000, 'a'));
  ASSERT_TRUE(writeArchive({"a.txt"}).ok());
  auto raw = sys::ReadFile(path("out.tgz"));
  ASSERT_TRUE(raw.ok());
  // Keeps the index arithmetic on the last four bytes below from wrapping around.
  ASSERT_GT(raw->size(), 8u);
  auto reader = fixture::chunkedReader(*raw, 1000);
  GunzipReader gunzip(base::Context::Background(), reader);
  uint64_t tar_size = 0;
  for (;;) {
    auto next = gunzip.Next();
    ASSERT_TRUE(next.ok()) << next.error().Message();
    // An empty chunk marks the end of the stream; failures come as errors instead.
    if (next->empty()) break;
    tar_size += next->size();
  }
  // The length is stored with its lowest byte first: a tar of 4608 bytes would end in 00 12 00 00,
  // and 0x12 << 8 gives 4608 again.
  uint32_t isize = 0;
  for (int i = 0; i < 4; ++i)
    isize |= uint32_t{static_cast<unsigned char>((*raw)[raw->size() - 4 + i])} << (8 * i);
  // The field holds the size modulo 2^32, hence the cast.
  EXPECT_EQ(isize, static_cast<uint32_t>(tar_size));
  EXPECT_EQ(tar_size % 512, 0u);
}

TEST_F(WriteTarTest, NamesThatDoNotFitUstarGoIntoPaxHeaders) {
  VANTREL_SKIP_ON_WINDOWS(fixture::kPythonFixture);
  // The last component has 144 characters, more than the 100 of ustar's name field, so no split at
  // a slash can make it fit and a pax path record is needed.
  const std::string deep = std::string(120, 'd') + "/" + std::string(140, 'f') + ".txt";
  // At 181 characters it is too long for the name field alone, but cut at the slash it leaves 90
  // for the prefix and 90 for the name.
  const std::string split = std::string(90, 'p') + "/" + std::string(90, 'n');  // fits ustar's prefix field
  // The literal breaks after \xa9 because the following "e" is a hex digit and would be taken into
  // the escape.
  const std::string utf8 =
      "donn\xc3\xa9"
      "es/\xc3\xa9t\xc3\xa9.txt";
  put("work/" + deep, "deep");
  put("work/" + split, "split");
  put("work/" + utf8, "utf8");

  ASSERT_TRUE(writeArchive({deep, split, utf8}).ok());

  auto got = inspectArchive(path("out.tgz"));
  EXPECT_EQ(got["forge_error"], "");
  ASSERT_EQ(got["members"].size(), 3u) << got.dump();
  EXPECT_EQ(got["members"][0]["name"], deep);
  EXPECT_EQ(got["members"][0]["data"], "deep");
  EXPECT_EQ(got["members"][0]["pax"], nlohmann::json::array({"path"}));
  EXPECT_EQ(got["members"][1]["name"], split);
  EXPECT_EQ(got["members"][1]["pax"], nlohmann::json::array());
  EXPECT_EQ(got["members"][2]["name"], utf8);
  EXPECT_EQ(got["members"][2]["data"], "utf8");
}

TEST_F(WriteTarTest, EmptyListGivesAnEmptyArchive) {
  VANTREL_SKIP_ON_WINDOWS(fixture::kPythonFixture);
  // No file is put under work here, so the root has to be made by hand.
  mkdir("work");
  ASSERT_TRUE(writeArchive({}).ok());
  auto got = inspectArchive(path("out.tgz"));
  EXPECT_EQ(got["forge_error"], "");
  EXPECT_EQ(got["members"], nlohmann::json::array());
}

TEST_F(WriteTarTest, StreamsALargeFileInBoundedPieces) {
  VANTREL_SKIP_ON_WINDOWS(fixture::kPythonFixture);
  // Random bytes hardly compress, so about 3 MiB must reach the sink. At no more than 256 KiB a
  // piece that takes around 12 calls, which is why more than 10 are expected below.
  std::string data(3 << 20, '\0');
  std::mt19937 rng(7);
  for (char& c : data) c = static_cast<char>(rng());
  put("work/big.bin", data);

  std::string out;
  size_t pieces = 0, largest = 0;
  ASSERT_TRUE(WriteTar(base::Context::Background(),
                       [&](std::string_view chunk) {
                         ++pieces;
                         largest = std::max(largest, chunk.size());
                         out.append(chunk);
                         return base::Error();
                       },
                       path("work"), {"big.bin"})
                  .ok());
  EXPECT_GT(pieces, 10u);
  EXPECT_LE(largest, size_t{256} << 10);

  ASSERT_TRUE(sys::WriteFile(path("out.tgz"), out, 0644).ok());
  auto got = inspectArchive(path("out.tgz"));
  ASSERT_EQ(got["members"].size(), 1u);
  EXPECT_EQ(got["members"][0]["size"], data.size());
  EXPECT_EQ(got["forge_error"], "");
}

// The stream is compressed on several threads in blocks; GNU gzip and
// tar, as an operator would use them, must read it back byte for byte,
// with files that span blocks and files that end inside one.
TEST_F(WriteTarTest, GnuTarAndGzipReadItBackByteForByte) {
  VANTREL_SKIP_ON_WINDOWS("runs GNU tar and gzip");
  std::mt19937 rng(17);
  std::vector<std::string> paths;
  std::map<std::string, std::string> want;
  for (size_t size : {size_t{0}, size_t{1}, size_t{5} << 20, size_t{700} << 10, size_t{3} << 20}) {
    std::string data(size, '\0');
    // Every third byte is arbitrary and the others are letters, so the data compresses in part and
    // still covers all byte values.
    for (size_t i = 0; i < size; ++i)
      data[i] = i % 3 ? static_cast<char>('a' + rng() % 26) : static_cast<char>(rng());
    const std::string rel = "d/f" + std::to_string(paths.size()) + ".bin";
    put("work/" + rel, data);
    paths.push_back(rel);
    want[rel] = data;
  }
  ASSERT_TRUE(writeArchive(paths).ok());
  mkdir("unpacked");
  sys::Command cmd;
  cmd.program = "/bin/sh";
  // The word "sh" fills $0, so the archive is $1 and the target directory $2. The separate gzip -t
  // matters because a pipeline reports only the status of its last command, and a gzip failure
  // there could be lost.
  cmd.args = {"-c", "gzip -t \"$1\" && gzip -dc \"$1\" | tar -x -C \"$2\"", "sh", path("out.tgz"),
              path("unpacked")};
  cmd.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  auto r = sys::Run(base::Context::Background(), cmd);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_TRUE(r->ok()) << r->err;
  for (const auto& [rel, data] : want) {
    auto got = sys::ReadFile(path("unpacked/" + rel));
    ASSERT_TRUE(got.ok()) << rel << ": " << got.error().Message();
    // Compared inside EXPECT_TRUE so that a failure prints sizes and not megabytes of content.
    EXPECT_TRUE(*got == data) << rel << ": " << got->size() << " bytes, want " << data.size();
  }
}

// The sink refuses its first chunk. The writer must hand back that very error and not call the
// sink again, neither for the rest of a.bin nor for b.bin.
TEST_F(WriteTarTest, SinkFailureStopsTheWriterWithThatError) {
  std::string data(1 << 20, 'x');
  put("work/a.bin", data);
  put("work/b.bin", data);
  const base::Error closed("io: read/write on closed pipe");
  int calls = 0;
  auto err = WriteTar(base::Context::Background(),
                      [&](std::string_view) {
                        ++calls;
                        return closed;
                      },
                      path("work"), {"a.bin", "b.bin"});
  EXPECT_TRUE(err.Is(closed)) << err.Message();
  EXPECT_EQ(calls, 1);
}

TEST_F(WriteTarTest, CancellationBetweenFilesLeavesNoCompleteArchive) {
  std::string data(1 << 20, '\0');
  std::mt19937 rng(11);
  for (char& c : data) c = static_cast<char>(rng());
  put("work/a.bin", data);
  put("work/b.txt", "b");
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::string out;
  auto err = WriteTar(ctx,
                      [&, cancel = cancel](std::string_view chunk) {
                        cancel();  // the upload went away while the first file was being sent
                        out.append(chunk);
                        return base::Error();
                      },
                      path("work"), {"a.bin", "b.txt"});
  EXPECT_TRUE(err.Is(base::Canceled())) << err.Message();
  // Guards the check below: Python's gzip accepts empty input without an error, so an empty stream
  // would not show a cut.
  ASSERT_FALSE(out.empty());
  // No end marker or gzip trailer followed the part already sent.
#if defined(_WIN32)
  // Python's gzip is not at hand (fixture::kPythonFixture): the runner's own
  // reader must find the stream cut short.
  auto reader = fixture::chunkedReader(out, 1000);
  // Uses a fresh context, because the cancelled one would make the reader report cancellation and
  // hide the state of the stream.
  GunzipReader gunzip(base::Context::Background(), reader);
  base::Error cut;
  for (;;) {
    auto next = gunzip.Next();
    if (!next.ok()) {
      cut = next.error();
      break;
    }
    // If the stream were complete, the loop would end here with cut still unset, and the message
    // check would fail.
    if (next->empty()) break;
  }
  EXPECT_EQ(cut.Message(), "gzip: unexpected end of stream");
#else
  ASSERT_TRUE(sys::WriteFile(path("out.tgz"), out, 0644).ok());
  sys::Command cmd;
  cmd.program = "/usr/bin/python3";
  cmd.args = {"-c", "import gzip,sys; gzip.decompress(open(sys.argv[1],'rb').read())", path("out.tgz")};
  // Python prints its traceback to stderr, so the streams are merged for the EOFError search in
  // r->out.
  cmd.merge_output = true;
  auto r = sys::Run(base::Context::Background(), cmd);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->ok()) << "the cut-short stream decompressed cleanly";
  EXPECT_NE(r->out.find("EOFError"), std::string::npos) << r->out;
#endif
}

}  // namespace
}  // namespace vantrel::runner::archive
