// Bytes per second through the job log sink, masking 0, 20, 2,000 and
// 20,000 secrets, against `cat` moving the same bytes through a pipe.
//
//   bench/run logsink [--mb N] [--rounds N] [--secrets 0|20|2000|20000]
//
// The log is whole lines of 100 bytes (log-like text; one line in 500
// holds one of the first 20 secrets, so masking has work to do in every
// case with secrets). The sink reads the file in 64 KiB pieces, as it gets
// a container's output, and hands its lines to a buffer like the job's log
// buffer. `cat` reads the same file (in the page cache) and writes it into
// a pipe that this process drains.

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "inproc.h"
#include "runner/logsink.h"
#include "sys/fs.h"

using namespace vantrel;
using namespace vantrel::bench;

namespace {

constexpr size_t kLine = 100;
constexpr size_t kChunk = 64 << 10;

std::string secretValue(Rand& r) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < 32; ++i) s += kChars[r.below(sizeof kChars - 1)];
  return s;
}

std::string makeLog(Rand& r, size_t bytes, const std::vector<std::string>& secrets) {
  std::string log;
  log.reserve(bytes);
  std::string line;
  for (size_t n = 0; log.size() + kLine <= bytes; ++n) {
    line.clear();
    appendText(r, line, kLine - 1);
    for (char& c : line) {
      if (c == '\n') c = ' ';
    }
    if (n % 500 == 0) line.replace(30, 32, secrets[r.below(20)]);
    log += line;
    log += '\n';
  }
  return log;
}

// Seconds to push the file through a sink with `secrets`; `*out_bytes`
// receives what the sink handed on.
double throughSink(const std::string& file, const std::vector<std::string>& secrets, size_t* out_bytes) {
  std::string buffer;  // stands for the job's log buffer, posted at 1 MiB
  size_t handed = 0;
  runner::LogSink sink(
      [&](std::string_view line) {
        buffer.append(line);
        if (buffer.size() >= (1 << 20)) {
          handed += buffer.size();
          buffer.clear();
        }
      },
      secrets);
  auto chunk = std::make_unique<char[]>(kChunk);
  double secs = timed([&] {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("open " + file);
    for (;;) {
      ssize_t n = ::read(fd, chunk.get(), kChunk);
      if (n < 0) die("read " + file);
      if (n == 0) break;
      sink.Write(std::string_view(chunk.get(), static_cast<size_t>(n)));
    }
    ::close(fd);
    sink.flush();
  });
  *out_bytes = handed + buffer.size();
  return secs;
}

double throughCat(const std::string& file) {
  size_t got = 0;
  return timed([&] { runTool({"cat", file}, [&](std::string_view piece) { got += piece.size(); }); });
}

}  // namespace

int main(int argc, char** argv) {
  const auto mb = static_cast<size_t>(flag(argc, argv, "--mb", 64));
  // Short rounds, many of them: on a shared machine some fall in a quiet
  // moment, and the best one counts.
  const int rounds = static_cast<int>(flag(argc, argv, "--rounds", 7));
  const long only = flag(argc, argv, "--secrets", -1);  // that case alone (for a profile)
  sys::TempDir tmp;
  const std::string dir = scratch(tmp, "vantrel-bench-logsink-");
  Rand r(42);
  std::vector<std::string> secrets;
  for (int i = 0; i < 20000; ++i) secrets.push_back(secretValue(r));
  const std::string file = sys::JoinPath(dir, "log.txt");
  double bytes = 0;
  {
    std::string log = makeLog(r, mb << 20, secrets);
    check(sys::WriteFile(file, log, 0644), "write log");
    bytes = static_cast<double>(log.size());
  }
  std::printf("log sink: %.0f MB of 100-byte lines, best of %d rounds\n", bytes / 1e6, rounds);

  for (size_t count : {size_t{0}, size_t{20}, size_t{2000}, size_t{20000}}) {
    if (only >= 0 && count != static_cast<size_t>(only)) continue;
    std::vector<std::string> some(secrets.begin(), secrets.begin() + static_cast<std::ptrdiff_t>(count));
    size_t out_bytes = 0;
    Best b = alternate(
        rounds, [&] { return throughSink(file, some, &out_bytes); }, [&] { return throughCat(file); });
    if (out_bytes < bytes) die("the sink handed on fewer bytes than it got");
    report(std::to_string(count) + " secrets", bytes, b);
  }
}
