#pragma once

// Shared pieces of the in-process benchmarks (logsink, archives, cache):
// a scratch directory under /tmp, timing, running the baseline program,
// deterministic data, and the report line.
//
// Every benchmark measures the runner's code and its baseline in the same
// run, alternately, several rounds, and keeps each side's best round: the
// machines are shared, and the best round is the one least disturbed by
// others. The ratio is runner speed over baseline speed (above 1: faster).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "sys/fs.h"
#include "sys/process.h"
#include "sys/tempdir.h"

namespace vantrel::bench {

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

inline void check(const base::Error& err, const std::string& what) {
  if (!err.ok()) die(what + ": " + err.Message());
}

// A scratch directory under /tmp, removed with its content at the end.
inline std::string scratch(sys::TempDir& dir, const char* prefix) {
  if (::setenv("TMPDIR", "/tmp", 1) != 0) die("setenv");
  check(dir.Create(prefix), "scratch directory");
  return dir.path();
}

// An empty directory at `dir`, whatever was there before.
inline void fresh(const std::string& dir) {
  check(sys::RemoveAll(dir), "clear " + dir);
  check(sys::MkdirAll(dir, 0755), "mkdir " + dir);
}

// The number after `--name` on the command line, else `fallback`.
inline long flag(int argc, char** argv, std::string_view name, long fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return std::atol(argv[i + 1]);
  }
  return fallback;
}

// Seconds `fn` takes.
inline double timed(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a baseline program to its end; its standard output goes to `out`
// (discarded when unset). Dies when it fails.
inline void runTool(const std::vector<std::string>& argv, const sys::Writer& out = nullptr) {
  sys::Command cmd;
  cmd.program = argv.at(0);
  cmd.args.assign(argv.begin() + 1, argv.end());
  cmd.inherit_env = true;
  cmd.on_stdout = out ? out : [](std::string_view) {};
  auto exit = sys::Run(base::Context::Background(), cmd);
  if (!exit.ok()) die(argv[0] + ": " + exit.error().Message());
  if (!exit->ok()) die(argv[0] + " failed: " + exit->err);
}

// A small deterministic generator (xorshift64*), so that every run
// measures the same data.
class Rand {
 public:
  explicit Rand(uint64_t seed) : s_(seed | 1) {}
  uint64_t next() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return s_ * 2685821657736338717ULL;
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }

 private:
  uint64_t s_;
};

// Text that compresses about as well as build output and logs do: words
// from a small vocabulary, numbers and punctuation.
inline void appendText(Rand& r, std::string& out, size_t n) {
  static const char* kWords[] = {"build",   "the",         "of",      "src/main.cpp", "warning:", "error",
                                 "linking", "CXX",         "object",  "test",         "passed",   "-O2",
                                 "include", "=",           "value",   "0x7f3a",       "runner",   "cache",
                                 "module",  "Downloading", "package", "[ok]"};
  const size_t target = out.size() + n;
  while (out.size() < target) {
    if (r.below(5) == 0) {
      out += std::to_string(r.next() % 100000);
    } else {
      out += kWords[r.below(sizeof kWords / sizeof kWords[0])];
    }
    out += r.below(12) == 0 ? '\n' : ' ';
  }
  out.resize(target);
}

// Best (shortest) of each side over `rounds` alternating rounds.
struct Best {
  double runner = 1e300;
  double baseline = 1e300;
};

inline Best alternate(int rounds, const std::function<double()>& runner,
                      const std::function<double()>& baseline) {
  Best best;
  for (int i = 0; i < rounds; ++i) {
    best.baseline = std::min(best.baseline, baseline());
    best.runner = std::min(best.runner, runner());
  }
  return best;
}

// One result line: both speeds in MB/s (10^6 bytes) and the ratio last.
inline double report(const std::string& name, double bytes, const Best& b) {
  const double runner = bytes / b.runner / 1e6;
  const double baseline = bytes / b.baseline / 1e6;
  const double ratio = b.baseline / b.runner;
  std::printf("%-28s runner %9.1f MB/s   baseline %9.1f MB/s   ratio %.2f\n", name.c_str(), runner, baseline,
              ratio);
  std::fflush(stdout);
  return ratio;
}

}  // namespace vantrel::bench
