#include "sys/errtext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::sys {
namespace {

TEST(ErrnoTextTest, ReadsTheCLibrarysTextAndLowersItsFirstLetter) {
  const struct {
    int errnum;
    const char* text;
    const char* lower;
  } cases[] = {
      {ENOENT, "No such file or directory", "no such file or directory"},
      {EACCES, "Permission denied", "permission denied"},
      {EEXIST, "File exists", "file exists"},
      {EINVAL, "Invalid argument", "invalid argument"},
      {EMFILE, "Too many open files", "too many open files"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrnoText(c.errnum), c.text) << c.errnum;
    EXPECT_EQ(LowerErrnoText(c.errnum), c.lower) << c.errnum;
  }
}

// Every value reads as strerror has it, on one thread where strerror is
// safe: the buffer and either shape of strerror_r are read right.
TEST(ErrnoTextTest, MatchesStrerror) {
  for (int e = 0; e < 200; ++e) EXPECT_EQ(ErrnoText(e), std::strerror(e)) << e;
}

#if !defined(_WIN32)
// glibc writes the number into the text of a value it does not know.
TEST(ErrnoTextTest, AnUnknownValueIsNamedByItsNumber) {
  EXPECT_EQ(ErrnoText(4242), "Unknown error 4242");
  EXPECT_EQ(LowerErrnoText(-7), "unknown error -7");
}
#endif

// Threads asking at once each get their own texts. Each thread also asks
// for a value of its own that the C library does not know, whose text
// (with glibc) holds the number: one buffer shared among the threads, as
// strerror's may be, would hand a thread another's number.
TEST(ErrnoTextTest, ManyThreadsAtOnceGetTheirOwnTexts) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> wrong{0};
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int known = t % 2 == 0 ? ENOENT : EACCES;
      const std::string known_text = t % 2 == 0 ? "no such file or directory" : "permission denied";
      const int unknown = 100000 + t;
#if defined(_WIN32)
      const std::string unknown_text = LowerErrnoText(unknown);  // the C runtime writes no number
#else
      const std::string unknown_text = "unknown error " + std::to_string(unknown);
#endif
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        if (LowerErrnoText(known) != known_text) wrong.fetch_add(1);
        if (LowerErrnoText(unknown) != unknown_text) wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vantrel::sys
