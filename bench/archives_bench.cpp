// WriteTar and ReadTar on a tree of 2,000 small files and three of 50 MB,
// against GNU tar with gzip (-z) on the same tree.
//
//   bench/run archives [--big-mb N] [--rounds N]
//
// Content is log-like text that gzip shrinks about fourfold. "write" packs
// the listed files into an archive file (WriteTar, and `tar -czf` with the
// same list); "read" unpacks the archive GNU tar wrote into an empty
// folder (ReadTar, and `tar -xzf`). Speeds count the tree's bytes.

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "inproc.h"
#include "runner/archive/archive_read.h"
#include "runner/archive/archive_write.h"
#include "sys/fs.h"

using namespace vantrel;
using namespace vantrel::bench;

namespace {

// The paths are relative to the tree's root. bytes sums the file contents alone, without tar
// headers or padding, and both reported speeds are computed from it.
struct Tree {
  std::vector<std::string> paths;
  double bytes = 0;
};

Tree makeTree(const std::string& root, size_t big_mb) {
  Rand r(5);
  Tree t;
  std::string text;
  appendText(r, text, 8 << 20);
  auto put = [&](const std::string& rel, size_t size) {
    check(sys::MkdirAll(sys::Dir(sys::JoinPath(root, rel)), 0755), "mkdir");
    std::string data;
    // Each piece starts in the first half of text and is at most half as long, so substr never
    // runs past the end. The min makes the last piece land exactly on size: with 8 MiB of text, a
    // 50 MiB file is twelve pieces of 4 MiB and one of 2 MiB.
    while (data.size() < size)
      data += text.substr(r.below(text.size() / 2), std::min(size - data.size(), text.size() / 2));
    check(sys::WriteFile(sys::JoinPath(root, rel), data, 0644), "write tree");
    t.paths.push_back(rel);
    t.bytes += static_cast<double>(size);
  };
  for (int i = 0; i < 2000; ++i)
    put("src/m" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".txt", 512 + r.below(8192));
  // The shift counts in MiB: 50 gives 52,428,800 bytes a file, about 157 MB for the three, since
  // the report divides by 10^6.
  for (int i = 0; i < 3; ++i) put("out/big" + std::to_string(i) + ".bin", big_mb << 20);
  return t;
}

// Owns its descriptor from constructor to destructor. A copy would hold the same number and close
// it too, so main passes the sink by std::ref.
class FileSink {
 public:
  explicit FileSink(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    if (fd_ < 0) die("create " + path);
  }
  ~FileSink() { ::close(fd_); }
  base::Error operator()(std::string_view data) {
    // write may take only part of the data, so the loop drops what was taken and goes on until
    // nothing is left.
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) return base::Error("write archive");
      data.remove_prefix(static_cast<size_t>(n));
    }
    return base::Error();
  }

 private:
  int fd_;
};

// The descriptor stays the caller's and must remain open while the reader is in use. At end of
// file read gives 0, so the chunk shrinks to an empty string.
sys::Reader fileReader(int fd) {
  return [fd]() -> base::Result<std::string> {
    std::string chunk(64 << 10, '\0');
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) return base::Error("read archive");
    chunk.resize(static_cast<size_t>(n));
    return chunk;
  };
}

}  // namespace

int main(int argc, char** argv) {
  const auto big_mb = static_cast<size_t>(flag(argc, argv, "--big-mb", 50));
  const int rounds = static_cast<int>(flag(argc, argv, "--rounds", 3));
  sys::TempDir tmp;
  const std::string dir = scratch(tmp, "vantrel-bench-archives-");
  const std::string tree_dir = sys::JoinPath(dir, "tree");
  const Tree tree = makeTree(tree_dir, big_mb);
  std::string list;
  for (const std::string& p : tree.paths) list += p + "\n";
  const std::string list_file = sys::JoinPath(dir, "list");
  check(sys::WriteFile(list_file, list, 0644), "write list");
  std::printf("archives: %zu files, %.0f MB, best of %d rounds\n", tree.paths.size(), tree.bytes / 1e6,
              rounds);

  const base::Context ctx = base::Context::Background();
  const std::string ours = sys::JoinPath(dir, "ours.tar.gz");
  const std::string theirs = sys::JoinPath(dir, "gnu.tar.gz");
  Best write = alternate(
      rounds,
      [&] {
        return timed([&] {
          // The sink lives inside the timed part, so truncating the previous round's archive and
          // closing the file count as well.
          FileSink sink(ours);
          check(runner::archive::WriteTar(ctx, std::ref(sink), tree_dir, tree.paths), "WriteTar");
        });
      },
      [&] { return timed([&] {
              runTool({"tar", "-czf", theirs, "-C", tree_dir, "-T", list_file});
            }); });
  std::printf("  archive size: runner %.1f MB, GNU tar %.1f MB\n",
              static_cast<double>(sys::ReadFile(ours)->size()) / 1e6,
              static_cast<double>(sys::ReadFile(theirs)->size()) / 1e6);

  const std::string out = sys::JoinPath(dir, "out");
  // Both sides unpack GNU tar's archive, left by the last write round, into the same folder, which
  // is emptied before the clock starts.
  Best read = alternate(
      rounds,
      [&] {
        fresh(out);
        return timed([&] {
          int fd = ::open(theirs.c_str(), O_RDONLY | O_CLOEXEC);
          check(runner::archive::ReadTar(ctx, fileReader(fd), out), "ReadTar");
          ::close(fd);
        });
      },
      [&] {
        fresh(out);
        return timed([&] { runTool({"tar", "-xzf", theirs, "-C", out}); });
      });
  report("write (WriteTar)", tree.bytes, write);
  report("read (ReadTar)", tree.bytes, read);
}
