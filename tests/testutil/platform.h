#pragma once

// Tests of a facility that POSIX systems have and Windows does not (fork
// and exec of shell scripts, symbolic links made without a privilege,
// file modes, Unix sockets, signals) skip on Windows with the reason.
//
// VANTREL_SKIP_ON_WINDOWS("reason") at the top of such a test's body; a
// body that does not even compile there goes inside #if !defined(_WIN32)
// with the skip in the #else branch.

#include <gtest/gtest.h>

#if defined(_WIN32)
#define VANTREL_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "POSIX only: " << (reason)
#else
#define VANTREL_SKIP_ON_WINDOWS(reason) static_cast<void>(reason)
#endif
