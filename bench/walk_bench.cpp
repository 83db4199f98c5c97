// Removing a directory chain 100,000 levels deep (as a job makes one in a
// second) with sys::RemoveAll, against `rm -rf` of the same chain.
//
//   bench/run walk [--depth N] [--rounds N]
//
// Each round makes the chain afresh from descriptors (no path can name
// its bottom), then times the removal. The peak resident memory the
// runner's removal added is printed too: it must stay a few megabytes
// whatever the depth.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "inproc.h"
#include "sys/fs.h"
#include "sys/walk.h"

using namespace vantrel;
using namespace vantrel::bench;

namespace {

void makeChain(const std::string& root, long depth) {
  check(sys::MkdirAll(root, 0755), "mkdir root");
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (long i = 0; i < depth && fd >= 0; ++i) {
    ::mkdirat(fd, "d", 0755);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) check(base::Error("chain: cannot go deeper"), "make chain");
  ::close(fd);
}

long peakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const long depth = flag(argc, argv, "--depth", 100000);
  const int rounds = static_cast<int>(flag(argc, argv, "--rounds", 2));
  sys::TempDir tmp;
  const std::string dir = scratch(tmp, "vantrel-bench-walk-");
  const std::string chain = sys::JoinPath(dir, "chain");
  std::printf("walk: a chain %ld levels deep, best of %d rounds\n", depth, rounds);
  const long before = peakKiB();
  Best best = alternate(
      rounds,
      [&] {
        makeChain(chain, depth);
        return timed([&] { check(sys::RemoveAll(chain), "remove"); });
      },
      [&] {
        makeChain(chain, depth);
        return timed([&] { runTool({"rm", "-rf", chain}); });
      });
  const double runner = static_cast<double>(depth) / best.runner;
  const double baseline = static_cast<double>(depth) / best.baseline;
  std::printf("memory added by the walks      %ld KiB\n", peakKiB() - before);
  std::printf("%-28s runner %9.0f dirs/s   baseline %9.0f dirs/s   ratio %.2f\n", "remove deep chain", runner,
              baseline, best.baseline / best.runner);
}
