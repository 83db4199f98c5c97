#pragma once

// An invariant a fuzz target checks: a failure prints what broke and aborts,
// so libFuzzer saves the input as a crash.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, what)                                                             \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__, (what)); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)
