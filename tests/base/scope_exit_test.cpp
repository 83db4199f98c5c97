/*
 * Checks that a guard runs its callable once when its scope ends, by fall-through, return or
 * exception, unless it was released or moved from. Each test logs runs in a string or counter
 * declared outside the guarded scope, so the result can be read after the guard is gone.
 */
#include "base/scope_exit.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace vantrel::base {
namespace {

TEST(ScopeExitTest, RunsOnceWhenTheScopeEndsOnEveryWayOut) {
  std::string ran;
  {
    ScopeExit a([&] { ran += "a"; });
    ScopeExit b([&] { ran += "b"; });
    EXPECT_EQ(ran, "");
  }
  EXPECT_EQ(ran, "ba");  // in reverse order of making, as destructors run

  ran.clear();
  auto leaveEarly = [&](bool early) {
    ScopeExit guard([&] { ran += "x"; });
    if (early) return 1;
    ran += "-";
    return 2;
  };
  EXPECT_EQ(leaveEarly(true), 1);
  EXPECT_EQ(leaveEarly(false), 2);
  // The early call adds only "x"; the full one adds "-" and then "x" as its guard dies.
  EXPECT_EQ(ran, "x-x");

  ran.clear();
  try {
    ScopeExit guard([&] { ran += "unwound"; });
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
    ran += " caught";
  }
  EXPECT_EQ(ran, "unwound caught");
}

TEST(ScopeExitTest, ReleaseGivesTheStepUp) {
  int runs = 0;
  {
    ScopeExit guard([&] { ++runs; });
    guard.Release();
  }
  EXPECT_EQ(runs, 0);
}

TEST(ScopeExitTest, AMoveHandsTheStepOnAndItRunsOnce) {
  int runs = 0;
  {
    // Declared before inner so that it outlives it; std::function gives a type that can be named
    // before the lambda exists.
    std::optional<ScopeExit<std::function<void()>>> outer;
    {
      ScopeExit<std::function<void()>> inner([&] { ++runs; });
      outer.emplace(std::move(inner));
    }
    EXPECT_EQ(runs, 0);  // the moved-from guard ran nothing
  }
  EXPECT_EQ(runs, 1);

  // Moved out of a function that made it, as a factory would.
  auto make = [&runs] { return ScopeExit([&runs] { runs += 10; }); };
  {
    auto guard = make();
    // Still 1: the step waits for guard's scope to end, not for make to return.
    EXPECT_EQ(runs, 1);
  }
  EXPECT_EQ(runs, 11);
}

using Guard = ScopeExit<void (*)()>;
static_assert(!std::is_copy_constructible_v<Guard> && !std::is_copy_assignable_v<Guard>);
static_assert(std::is_nothrow_move_constructible_v<Guard> && !std::is_move_assignable_v<Guard>);
// An exception leaving a destructor during unwinding would end the program.
static_assert(std::is_nothrow_destructible_v<Guard>);

}  // namespace
}  // namespace vantrel::base
