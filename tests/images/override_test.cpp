#include "images/override.h"

#include <gtest/gtest.h>

#include <string>

#include "images/builtin.h"
#include "images/dockerfile.h"
#include "sys/fs.h"
#include "sys/host.h"
#include "testutil/temp_dir.h"

namespace vantrel::images {
namespace {

TEST(ValidRef, AcceptsReferencesWithoutBlanks) {
  const struct {
    std::string ref;
    bool want;
  } cases[] = {
      {"node:22-alpine", true},
      {"registry.example:5000/team/app@sha256:ab", true},
      {"", false},
      {" node", false},
      {"node\n", false},
      {"node 22", false},
      {"node\t22", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(validRef(c.ref), c.want);
  }
}

TEST(ValidAlias, FollowsTheAliasRule) {
  const struct {
    std::string name;
    bool want;
  } cases[] = {
      {"team/tools", true},   {"a/b/c", true},      {"my-team/tools_1.2", true},
      {"vantrel/node", true}, {"tools", false},     {"Team/x", false},
      {"team/", false},       {"/team", false},     {"team//x", false},
      {"team/../x", false},   {"team/..", false},   {"team/-x", false},
      {"team/x-", false},     {"team/x--y", false}, {"team/x\n", false},
      {"team/tööls", false},  {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidAlias(c.name), c.want);
  }
}

TEST(ValidateOverride, ChecksInOrder) {
  testutil::TempDir dir;
  const std::string missing = dir / "missing";
  const struct {
    std::string why;
    std::string name, image, dockerfile, from;
    BuiltinName builtin;
    std::string want;  // empty: accepted
  } cases[] = {
      {"alias rule comes first", "Team/x", "bad image", "", "", BuiltinName::no,
       R"(ci.presets "Team/x": de naam moet een image-alias zijn, zoals team/tools)"},
      {"no slash", "tools", "node", "", "", BuiltinName::no,
       R"(ci.presets "tools": de naam moet een image-alias zijn, zoals team/tools)"},
      {"image with from", "team/x", "node", "", "y", BuiltinName::yes,
       "ci.presets team/x: image sluit dockerfile en from uit"},
      {"image with dockerfile", "team/x", "node 22", "/dev/null", "", BuiltinName::no,
       "ci.presets team/x: image sluit dockerfile en from uit"},
      {"nothing given", "team/x", "", "", "", BuiltinName::yes,
       "ci.presets team/x: geef image, dockerfile of from"},
      {"from alone on an alias", "team/py", "", "", "python:3.13-alpine", BuiltinName::no,
       "ci.presets team/py: from hoort bij een ingebouwde preset of een dockerfile"},
      {"invalid image", "team/x", "node 22", "", "", BuiltinName::no,
       R"(ci.presets team/x: image "node 22" is ongeldig)"},
      {"invalid from", "vantrel/node", "", "", "a\tb", BuiltinName::yes,
       R"(ci.presets vantrel/node: from "a\tb" is ongeldig)"},
      {"invalid from before the file check", "team/x", "", missing, " a", BuiltinName::no,
       R"(ci.presets team/x: from " a" is ongeldig)"},
      {"missing dockerfile", "team/x", "", missing, "", BuiltinName::no,
       "ci.presets team/x: dockerfile " + missing + ": stat " + missing + ": no such file or directory"},
      {"image alone", "team/x", "node:22", "", "", BuiltinName::no, ""},
      {"from alone on a built-in", "vantrel/python", "", "", "python:3.13", BuiltinName::yes, ""},
      {"dockerfile with from", "team/x", "", "/dev/null", "a:1", BuiltinName::no, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto err = ValidateOverride(c.name, c.image, c.dockerfile, c.from, c.builtin);
    EXPECT_EQ(err.Message(), c.want);
  }
}

TEST(ValidateOverride, WrapsTheFileSystemError) {
  auto err = ValidateOverride("team/x", "", "/nonexistent/Dockerfile", "", BuiltinName::no);
  ASSERT_FALSE(err.ok());
  EXPECT_TRUE(sys::IsNotExist(err));
}

Preset builtinPreset(const std::string& name) {
  for (auto& p : Builtin()) {
    if (p.Name == name) return p;
  }
  ADD_FAILURE() << "no built-in preset " << name;
  return {};
}

TEST(Apply, FromRebasesABuiltinPreset) {
  const Preset python = builtinPreset("vantrel/python");
  auto got = apply(Override{.From = "python:3.13-alpine"}, python);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Name, "vantrel/python");
  EXPECT_EQ(got->From, "python:3.13-alpine");
  EXPECT_EQ(got->Runtime, "Python 3.12");
  EXPECT_EQ(got->Tools, python.Tools);
  EXPECT_EQ(got->Dockerfile, rewriteFrom(python.Dockerfile, "python:3.13-alpine"));
  EXPECT_NE(got->Dockerfile, python.Dockerfile);
  EXPECT_EQ(got->Direct, "");
}

TEST(Apply, FromOnANewAliasFailsTheOverrideCheck) {
  auto got = apply(Override{.From = "python:3.13-alpine"}, Preset{.Name = "team/py"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "ci.presets team/py: from hoort bij een ingebouwde preset of een dockerfile");
}

TEST(Apply, ImageMakesAFixedImagePreset) {
  auto got = apply(Override{.Image = "node:22-alpine"}, Preset{.Name = "team/node"});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, (Preset{.Name = "team/node",
                          .From = "node:22-alpine",
                          .Runtime = "node:22-alpine",
                          .Tools = {},
                          .Dockerfile = "",
                          .Direct = "node:22-alpine"}));
  // A fixed image replaces a built-in preset whole.
  auto node = apply(Override{.Image = "node:23"}, builtinPreset("vantrel/node"));
  ASSERT_TRUE(node.ok());
  EXPECT_EQ(node->Dockerfile, "");
  EXPECT_TRUE(node->Tools.empty());
}

TEST(Apply, ReadsTheOperatorsDockerfile) {
  testutil::TempDir dir;
  const std::string path = dir / "Dockerfile";
  ASSERT_TRUE(
      sys::WriteFile(path, "# runtime: Mine\nFROM debian:12\nRUN apt-get install -y make\n", 0644).ok());

  auto plain = apply(Override{.Dockerfile = path}, Preset{.Name = "team/tools"});
  ASSERT_TRUE(plain.ok()) << plain.error().Message();
  EXPECT_EQ(plain->From, "debian:12");
  EXPECT_EQ(plain->Runtime, "Mine");
  EXPECT_EQ(plain->Tools, std::vector<std::string>{"make"});
  EXPECT_EQ(plain->Dockerfile, "# runtime: Mine\nFROM debian:12\nRUN apt-get install -y make\n");

  // The file replaces a built-in Dockerfile; a base image then rebases it.
  auto rebased = apply(Override{.Dockerfile = path, .From = "debian:13"}, builtinPreset("vantrel/go"));
  ASSERT_TRUE(rebased.ok()) << rebased.error().Message();
  EXPECT_EQ(rebased->Name, "vantrel/go");
  EXPECT_EQ(rebased->From, "debian:13");
  EXPECT_EQ(rebased->Dockerfile, "# runtime: Mine\nFROM debian:13\nRUN apt-get install -y make\n");
}

TEST(Apply, Failures) {
  testutil::TempDir dir;
  const std::string unparsable = dir / "bad";
  ASSERT_TRUE(sys::WriteFile(unparsable, "RUN x\n", 0644).ok());
  const std::string sub = dir / "sub";
  ASSERT_TRUE(sys::MkdirAll(sub, 0755).ok());
  const struct {
    std::string why;
    Override ov;
    std::string want;
  } cases[] = {
      {"no dockerfile bytes", Override{.Dockerfile = sys::NullDevice()},
       "ci.presets team/x: geen dockerfile"},
      {"unparsable text", Override{.Dockerfile = unparsable},
       "ci.presets team/x: dockerfile moet met FROM beginnen"},
      {"unreadable path", Override{.Dockerfile = sub},
#if defined(_WIN32)
       // Windows refuses to open a directory as a file.
       "ci.presets team/x: open " + sub + ": permission denied"},
#else
       "ci.presets team/x: read " + sub + ": is a directory"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto got = apply(c.ov, Preset{.Name = "team/x"});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace vantrel::images
