// The child's environment as the runner builds it: the portable merge
// and PATH lookup, with each system's rule for names (case-insensitive on
// Windows, where a name may also begin with "=").

#include "sys/process_env.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrel::sys::internal {
namespace {

#if defined(_WIN32)
// A constant rather than an #if around the tables: both expected columns are compiled on each
// system, and this picks the one to compare.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

using Env = std::vector<std::string>;

TEST(ProcessEnv, MergeLaysOverridesOverTheParent) {
  struct Case {
    const char* name;
    Env parent, overrides;
    // Compared as whole vectors, so the order of entries and any leftover duplicates count too.
    Env want_posix, want_windows;
  };
  // In "another case", POSIX sees PATH and X as new names and appends them, while Windows replaces
  // in place and takes the override's spelling. For a leading "=", POSIX reads an empty name, so
  // "=D:=D:\c" replaces the first entry, "=C:=C:\a"; on Windows the name is "=D:", so the second
  // is replaced.
  const std::vector<Case> cases = {
      {"replaced in place", {"A=1", "B=2", "C=3"}, {"B=x"}, {"A=1", "B=x", "C=3"}, {"A=1", "B=x", "C=3"}},
      {"new names appended in order", {"A=1"}, {"Z=9", "Y=8"}, {"A=1", "Z=9", "Y=8"}, {"A=1", "Z=9", "Y=8"}},
      {"a value holding \"=\"", {"A=1"}, {"A=x=y"}, {"A=x=y"}, {"A=x=y"}},
      {"only the first of two alike", {"A=1", "A=2"}, {"A=3"}, {"A=3", "A=2"}, {"A=3", "A=2"}},
      {"the later override wins", {}, {"A=1", "A=2"}, {"A=2"}, {"A=2"}},
      {"an entry without \"=\" is its name", {"A"}, {"A=1"}, {"A=1"}, {"A=1"}},
      {"another case",
       {"Path=/bin", "x=1"},
       {"PATH=/usr/bin", "X=2"},
       {"Path=/bin", "x=1", "PATH=/usr/bin", "X=2"},
       {"PATH=/usr/bin", "X=2"}},
      {"a leading \"=\"",
       {"=C:=C:\\a", "=D:=D:\\b"},
       {"=D:=D:\\c"},
       {"=D:=D:\\c", "=D:=D:\\b"},
       {"=C:=C:\\a", "=D:=D:\\c"}},
      {"nothing to lay over", {"A=1"}, {}, {"A=1"}, {"A=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MergeEnv(c.parent, c.overrides), kWindows ? c.want_windows : c.want_posix);
  }
}

TEST(ProcessEnv, PathOfTakesTheLastPathEntry) {
  struct Case {
    const char* name;
    Env env;
    std::optional<std::string> want_posix, want_windows;
  };
  // "PATH=" yields an empty string, but a bare "PATH" yields nullopt, though MergeEnv treats such
  // an entry as a name.
  const std::vector<Case> cases = {
      {"none", {"A=1"}, std::nullopt, std::nullopt},
      {"the last one", {"PATH=/a", "B=1", "PATH=/b"}, "/b", "/b"},
      {"empty", {"PATH="}, "", ""},
      {"another case", {"Path=/x"}, std::nullopt, "/x"},
      {"a longer name", {"PATHX=/y"}, std::nullopt, std::nullopt},
      {"no \"=\"", {"PATH"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> got = PathOf(c.env);
    std::optional<std::string> want = kWindows ? c.want_windows : c.want_posix;
    // The view is copied into a string to match the type of `want`; nullopt stays nullopt, so an
    // absent PATH cannot pass for an empty one.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, want);
  }
}

}  // namespace
}  // namespace vantrel::sys::internal
