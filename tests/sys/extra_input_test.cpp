// Extra inputs as the child sees them: a path it opens and reads like a
// file, on every platform.

#include <gtest/gtest.h>

#include <string>

#include "base/context.h"
#include "sys/process.h"

namespace vantrel::sys {

using base::Context;
namespace {

// A command that prints the file at `path`.
Command Cat(const std::string& path) {
  Command cmd;
#if defined(_WIN32)
  cmd.program = "cmd.exe";
  cmd.args = {"/d", "/c", "type", path};
#else
  cmd.program = "cat";
  cmd.args = {path};
#endif
  return cmd;
}

// Returns exactly n bytes, so the last line may be cut short. The running number makes a lost,
// repeated or swapped block show up in a comparison.
std::string Lines(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i) + "\n";
  s.resize(n);
  return s;
}

TEST(ExtraInput, TheChildReadsEachInputWholeThroughItsPath) {
  // The second input is 3 MiB, far more than a pipe holds by default, so it cannot be handed over
  // in one write before the child reads.
  const std::string inputs[] = {"A=1\nB=two words\n", Lines(3 << 20)};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.size());
    // Cat needs the path to build its arguments, but the path exists only once the input is added.
    // The input is therefore added to a scratch command first.
    Command probe;
    auto path = AddExtraInput(probe, input);
    ASSERT_TRUE(path.ok()) << path.error().Message();
    Command cmd = Cat(*path);
    // Inputs and paths are parallel lists and must be carried over together.
    cmd.extra_inputs = probe.extra_inputs;
    cmd.extra_input_paths = probe.extra_input_paths;
    auto r = sys::Run(Context::Background(), cmd);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->code, 0) << r->err;
    // Compared inside EXPECT_TRUE so that a failure prints two sizes, not megabytes of text.
    EXPECT_TRUE(r->out == input) << r->out.size() << " bytes read of " << input.size();
  }
}

TEST(ExtraInput, PathsAreDistinctAndInOrder) {
  Command cmd;
  auto first = AddExtraInput(cmd, "one");
  auto second = AddExtraInput(cmd, "two");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
  ASSERT_EQ(cmd.extra_inputs.size(), 2u);
  EXPECT_EQ(cmd.extra_inputs[1], "two");
  EXPECT_EQ(cmd.extra_input_paths[0], *first);
  EXPECT_EQ(cmd.extra_input_paths[1], *second);
#if !defined(_WIN32)
  // Descriptors 0 to 2 are the standard streams, so extra inputs count from 3.
  EXPECT_EQ(*first, "/dev/fd/3");
  EXPECT_EQ(*second, "/dev/fd/4");
#endif
}

TEST(ExtraInput, AChildThatNeverOpensItEndsNormally) {
  Command cmd;
#if defined(_WIN32)
  cmd.program = "cmd.exe";
  cmd.args = {"/d", "/c", "exit", "0"};
#else
  cmd.program = "true";
#endif
  // The child exits with 1 MiB unread; that must neither hang Run nor turn into an error.
  ASSERT_TRUE(AddExtraInput(cmd, Lines(1 << 20)).ok());
  auto r = sys::Run(Context::Background(), cmd);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->code, 0);
}

TEST(ExtraInput, AnInputWithoutItsPathIsRefusedOnWindows) {
#if defined(_WIN32)
  Command cmd = Cat("x");
  // Filling the list directly leaves extra_input_paths empty.
  cmd.extra_inputs = {"data"};
  auto r = sys::Run(Context::Background(), cmd);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "exec: extra inputs are added with AddExtraInput");
#else
  GTEST_SKIP() << "Windows only: POSIX children find extra inputs by descriptor number";
#endif
}

}  // namespace
}  // namespace vantrel::sys
