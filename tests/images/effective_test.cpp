/*
 * Checks how Effective lays a map of overrides over the built-in presets. An override for a
 * built-in name replaces that entry where it stands, and other names follow after the seven
 * built-ins in byte order. One override that fails makes the whole call fail. The tests rely on
 * these positions: 0 to 6 are built-ins and extras start at 7.
 */
#include "images/effective.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/builtin.h"
#include "sys/fs.h"
#include "testutil/temp_dir.h"

namespace vantrel::images {
namespace {

std::vector<std::string> names(const std::vector<Preset>& presets) {
  std::vector<std::string> out;
  for (const auto& p : presets) out.push_back(p.Name);
  return out;
}

TEST(Effective, WithoutOverridesIsTheBuiltinList) {
  auto got = Effective({});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, Builtin());
}

TEST(Effective, ReplacesBuiltinsInPlaceAndSortsExtras) {
  // Must live until Effective returns, because the override holds only the path and the file is
  // removed together with the directory.
  testutil::TempDir dir;
  const std::string path = dir / "Dockerfile";
  ASSERT_TRUE(sys::WriteFile(path, "FROM alpine:3.21\n", 0644).ok());
  OverrideMap overrides = {
      {"zeta/a", Override{.Image = "busybox:1"}},
      {"alpha/b", Override{.Dockerfile = path}},
      {"vantrel/node", Override{.Image = "node:22-alpine"}},
      {"Zulu/upper", Override{.Image = "x"}},
  };
  overrides.erase("Zulu/upper");  // an invalid name would fail the whole list
  auto got = Effective(overrides);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(names(*got), (std::vector<std::string>{"vantrel/base", "vantrel/node", "vantrel/python",
                                                   "vantrel/go", "vantrel/rust", "vantrel/java",
                                                   "vantrel/dotnet", "alpha/b", "zeta/a"}));
  const auto builtin = Builtin();
  // Index 1 is vantrel/node. The two extras follow at 7 and 8, with alpha/b read from its
  // Dockerfile and zeta/a taken as a fixed image.
  EXPECT_EQ((*got)[1].Direct, "node:22-alpine");
  EXPECT_EQ((*got)[0], builtin[0]);  // untouched built-ins stay as they are
  EXPECT_EQ((*got)[7].From, "alpine:3.21");
  EXPECT_EQ((*got)[8].Direct, "busybox:1");
}

TEST(Effective, ExtraNamesSortInByteOrder) {
  // The first byte that differs decides, and the slash takes part: "-" is 0x2D, "/" is 0x2F and
  // "9" is 0x39. That puts a-b/x before a/x, and a/x before a9/x.
  auto got = Effective({{"b/x", Override{.Image = "i"}},
                        {"a9/x", Override{.Image = "i"}},
                        {"a-b/x", Override{.Image = "i"}},
                        {"a/x", Override{.Image = "i"}}});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  const auto all = names(*got);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 7, all.end()),
            (std::vector<std::string>{"a-b/x", "a/x", "a9/x", "b/x"}));
}

TEST(Effective, OneBadOverrideFailsTheWholeList) {
  // good/x is valid alone, yet no partial list is returned. team/py fails because a base image by
  // itself has nothing to rebase on a name that is not built in.
  auto got = Effective({{"good/x", Override{.Image = "node"}}, {"team/py", Override{.From = "python:3.13"}}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "ci.presets team/py: from hoort bij een ingebouwde preset of een dockerfile");

  auto vanished = Effective({{"vantrel/go", Override{.Dockerfile = "/nonexistent/Dockerfile"}}});
  ASSERT_FALSE(vanished.ok());
  // The cause survives on the way up, so callers can still recognise a missing file without
  // comparing message text.
  EXPECT_TRUE(sys::IsNotExist(vanished.error()));
}

}  // namespace
}  // namespace vantrel::images
