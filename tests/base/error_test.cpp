/*
 * Checks how Error values behave when built from a text, a detail or a cause, wrapped with Errorf,
 * and searched with Is and As. The tests share two detail types and one sentinel, NotFound(),
 * whose single instance lets identity checks work across tests and threads. The last two carry
 * such errors through Result and through several threads at once.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"

namespace vantrel::base {
namespace {

// A typed detail, like a settings validation error with its catalogue key.
struct KeyDetail : ErrorDetail {
  // make_shared passes its arguments in parentheses, and this constructor receives them. Both are
  // taken by value and moved into the fields.
  KeyDetail(std::string k, std::vector<Arg> a) : key(std::move(k)), args(std::move(a)) {}
  std::string key;
  std::vector<Arg> args;
};

struct OtherDetail : ErrorDetail {
  int code = 7;
};

// Returns a reference to one function-local static, built on the first call. Is compares identity,
// so a new Error per call would break the tests that expect to find this sentinel.
const Error& NotFound() {
  static const Error err("not found");
  return err;
}

TEST(ErrorTest, NilAndNonNil) {
  Error nil;
  EXPECT_TRUE(nil.ok());
  EXPECT_EQ(nil.Message(), "");
  // Unwrapping nil gives nil again, so chained Unwrap calls may run past the end of a chain.
  EXPECT_TRUE(nil.Unwrap().ok());

  Error err("boom");
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(err.Message(), "boom");
  EXPECT_TRUE(err.Unwrap().ok());

  // An empty text is still a failure.
  Error empty{std::string()};
  EXPECT_FALSE(empty.ok());
  EXPECT_EQ(empty.Message(), "");

  // Copies share the value.
  Error copy = err;
  EXPECT_TRUE(copy.Is(err));
  EXPECT_TRUE(err.Is(copy));
}

TEST(ErrorTest, IfStatementStyle) {
  auto clone = [](bool fail) -> Error { return fail ? Error("exit status 128") : Error(); };
  auto run = [&](bool fail) -> Error {
    // A nil from clone skips the branch and reaches the plain return; only a failure gets the
    // prefix.
    if (auto err = clone(fail); !err.ok()) return Errorf("clone: %w", err);
    return Error();
  };
  EXPECT_TRUE(run(false).ok());
  EXPECT_EQ(run(true).Message(), "clone: exit status 128");
}

TEST(ErrorTest, WrappingKeepsCauseReachable) {
  Error root("connection refused");
  Error mid = Errorf("heartbeat: %w", root);
  Error top = Errorf("cannot reach Vantrel: %w", mid);
  EXPECT_EQ(top.Message(), "cannot reach Vantrel: heartbeat: connection refused");
  EXPECT_EQ(top.Unwrap().Message(), "heartbeat: connection refused");
  EXPECT_EQ(top.Unwrap().Unwrap().Message(), "connection refused");
  // top has two causes below it, so the third Unwrap steps past root and yields nil.
  EXPECT_TRUE(top.Unwrap().Unwrap().Unwrap().ok());
  EXPECT_TRUE(top.Is(mid));
  EXPECT_TRUE(top.Is(root));
  // The search runs from a wrapper towards its cause, never back up.
  EXPECT_FALSE(root.Is(top));

  // The explicit constructor wraps too.
  Error direct("context: " + root.Message(), root);
  EXPECT_TRUE(direct.Is(root));
  EXPECT_EQ(direct.Unwrap().Message(), "connection refused");
}

TEST(ErrorTest, IsComparesIdentityNotText) {
  Error a("same text");
  Error b("same text");
  EXPECT_TRUE(a.Is(a));
  EXPECT_FALSE(a.Is(b));
  // The search reaches a through the wrap, but b is a separate value despite its equal text.
  EXPECT_FALSE(Errorf("x: %w", a).Is(b));
  // Only nil is nil.
  EXPECT_TRUE(Error().Is(Error()));
  EXPECT_FALSE(a.Is(Error()));
  EXPECT_FALSE(Error().Is(a));
}

TEST(ErrorTest, IsFindsSentinelThroughSeveralWraps) {
  Error err = NotFound();
  // Each pass wraps the previous err, so the last prefix added, layer 4, is printed first and the
  // sentinel ends up five wraps down.
  for (int i = 0; i < 5; ++i) err = Errorf("layer %d: %w", i, err);
  EXPECT_EQ(err.Message(), "layer 4: layer 3: layer 2: layer 1: layer 0: not found");
  EXPECT_TRUE(err.Is(NotFound()));

  // %v copies only the text: the chain is cut there.
  Error flattened = Errorf("outer: %w", Errorf("inner: %v", NotFound()));
  EXPECT_EQ(flattened.Message(), "outer: inner: not found");
  EXPECT_FALSE(flattened.Is(NotFound()));

  // A sentinel that is not in the chain is not found.
  static const Error other("other");
  EXPECT_FALSE(err.Is(other));
}

TEST(ErrorTest, AsFindsDetails) {
  auto detail = std::make_shared<const KeyDetail>("rui.err.preset", std::vector<Arg>{"node", 3});
  Error invalid("invalid preset node", detail);
  EXPECT_EQ(invalid.Message(), "invalid preset node");

  const KeyDetail* found = invalid.As<KeyDetail>();
  ASSERT_NE(found, nullptr);
  // Equal addresses show that As hands out the shared detail itself, not a copy.
  EXPECT_EQ(found, detail.get());
  EXPECT_EQ(found->key, "rui.err.preset");
  ASSERT_EQ(found->args.size(), 2u);
  EXPECT_EQ(found->args[0], Arg("node"));
  EXPECT_EQ(found->args[1], Arg(3));
  EXPECT_EQ(invalid.As<OtherDetail>(), nullptr);

  // Through wraps, and the first (outermost) detail of a type wins.
  Error wrapped = Errorf("apply: %w", Errorf("settings: %w", invalid));
  ASSERT_NE(wrapped.As<KeyDetail>(), nullptr);
  EXPECT_EQ(wrapped.As<KeyDetail>()->key, "rui.err.preset");

  auto outer_detail = std::make_shared<const KeyDetail>("rui.err.outer", std::vector<Arg>{});
  // The cause also holds a KeyDetail. As meets outer_detail first and stops there, while Is goes
  // on through the cause to invalid.
  Error both("outer", outer_detail, wrapped);
  EXPECT_EQ(both.As<KeyDetail>()->key, "rui.err.outer");
  EXPECT_TRUE(both.Is(invalid));

  // A detail with a cause keeps the cause reachable.
  auto other = std::make_shared<const OtherDetail>();
  Error with_cause("coded", other, NotFound());
  ASSERT_NE(with_cause.As<OtherDetail>(), nullptr);
  EXPECT_EQ(with_cause.As<OtherDetail>()->code, 7);
  EXPECT_TRUE(with_cause.Is(NotFound()));

  // A nil error and an error without a detail both answer null.
  EXPECT_EQ(Error().As<KeyDetail>(), nullptr);
  EXPECT_EQ(NotFound().As<KeyDetail>(), nullptr);
}

TEST(ErrorTest, ResultHoldsValueOrError) {
  Result<int> ok = 42;
  EXPECT_TRUE(ok.ok());
  EXPECT_TRUE(static_cast<bool>(ok));
  EXPECT_EQ(*ok, 42);
  // A Result that holds a value reports a nil error.
  EXPECT_TRUE(ok.error().ok());

  Result<std::string> bad = Errorf("read %s: %w", "config.yaml", NotFound());
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "read config.yaml: not found");
  EXPECT_TRUE(bad.error().Is(NotFound()));

  Result<std::string> text = std::string("abc");
  EXPECT_EQ(text->size(), 3u);
  std::string moved = std::move(text).value();
  EXPECT_EQ(moved, "abc");
}

TEST(ErrorTest, SharedBetweenThreads) {
  Error base = Errorf("base: %w", NotFound());
  std::vector<std::thread> threads;
  std::vector<int> hits(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        // Each copy has base as its cause, so eight threads attach to and release one chain
        // concurrently.
        Error copy = Errorf("t%d: %w", t, base);
        // Each thread writes its own element, so the counters need no lock; they are read after
        // the joins.
        if (copy.Is(NotFound())) ++hits[static_cast<size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int h : hits) EXPECT_EQ(h, 1000);
}

}  // namespace
}  // namespace vantrel::base
