/*
 * Table-driven checks of the text functions behind the image lines of a job log; no Docker command
 * is run. Raw inspection output is parsed into an ID and digests, a digest is chosen by comparing
 * bare image names, and the log lines are put together from these parts. Each test compares exact
 * text, so a change of wording, trimming or fallback order shows up here.
 */
#include "runner/imagebuild/resolve_lines.h"

#include <gtest/gtest.h>

namespace vantrel::runner::imagebuild {
namespace {

using Lines = std::vector<std::string>;

// The first line of the output is the ID, even without any digest after it; every later line that
// is not blank is a digest. Both are trimmed, and empty output gives an empty ID and no digests
// instead of a failure.
TEST(ParseImageInspectTest, IdThenTrimmedNonBlankDigests) {
  struct Case {
    std::string output;
    ImageInspect want;
  } cases[] = {
      {"sha256:1\n\n team/app@sha256:2 \n", {"sha256:1", {"team/app@sha256:2"}}},
      {" sha256:1 \na@x\nb@y\n", {"sha256:1", {"a@x", "b@y"}}},
      {"sha256:1\n", {"sha256:1", {}}},
      {"", {"", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseImageInspect(c.output), c.want) << c.output;
}

// The name is the last path segment without tag or digest, so "team/app:1.2@sha256:ab" gives
// "app". The colon of a registry port must not be taken for a tag:
// "registry.example:5000/a/b/tool" still gives "tool". Without a slash there is no telling a port
// from a tag, so "localhost:5000" gives "localhost".
TEST(ImageNameTest, BareName) {
  struct Case {
    std::string ref, want;
  } cases[] = {
      {"team/app:1.2@sha256:ab", "app"},
      {"node:22-alpine", "node"},
      {" registry.example:5000/a/b/tool ", "tool"},
      {"app@sha256:ab", "app"},
      {"localhost:5000", "localhost"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(imageName(c.ref), c.want) << c.ref;
}

// A digest whose repository has the same last segment as the image wins, wherever it stands in the
// list. Otherwise the first usable one is taken, and one with nothing before the "@" is not
// usable, so {"@sha256:a"} gives an empty result.
TEST(MatchingDigestTest, Choice) {
  struct Case {
    std::string image;
    Lines digests;
    std::string want;
  } cases[] = {
      {"team/app:1.2", {"other/lib@sha256:a", "mirror/team/app@sha256:b"}, "mirror/team/app@sha256:b"},
      {"team/app:1.2", {"other/lib@sha256:a"}, "other/lib@sha256:a"},
      {"team/app:1.2", {"@sha256:a"}, ""},
      {"node:22", {"", "@x", " node@sha256:n "}, "node@sha256:n"},
      // The repository part may itself carry a tag-like suffix.
      {"app", {"zzz@a", "host:5000/app:old@sha256:c"}, "host:5000/app:old@sha256:c"},
      // "myapp" is not "app": no "/" in front.
      {"app", {"myapp@sha256:m", "x/app@sha256:x"}, "x/app@sha256:x"},
      {"app", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(matchingDigest(c.image, c.digests), c.want) << c.image;
}

// The first line needs only the trimmed image. A second line follows when an ID or a digest is
// known, and its wording depends on which: a digest alone gives "Using digest ...", while an ID
// gives "Using docker image ..." with the digest appended if there is one.
TEST(DockerImageLinesTest, IdAndDigestCombinations) {
  struct Case {
    std::string image, id;
    Lines digests, want;
  } cases[] = {
      {" alpine:3 ", "", {}, {"Using docker image alpine:3 ..."}},
      {"alpine:3",
       "",
       {"alpine@sha256:d"},
       {"Using docker image alpine:3 ...", "Using digest alpine@sha256:d for alpine:3 ..."}},
      {"alpine:3",
       " sha256:i ",
       {"alpine@sha256:d"},
       {"Using docker image alpine:3 ...",
        "Using docker image sha256:i for alpine:3 with digest alpine@sha256:d ..."}},
      {"alpine:3",
       "sha256:i",
       {},
       {"Using docker image alpine:3 ...", "Using docker image sha256:i for alpine:3 ..."}},
  };
  for (const auto& c : cases) EXPECT_EQ(dockerImageLines(c.image, c.id, c.digests), c.want) << c.id;
}

// The preset line depends on the name, the image lines on the reference. The underlying line needs
// both, and a reference that differs from the base.
TEST(ImageLogTest, PresetLines) {
  struct Case {
    std::string name, base, ref, id;
    // digests belong to the image that runs, base_digests to the image it is based on. In the
    // fixed image row the base digest therefore stays out of the "sha256:i" line, although both
    // references are node:22.
    Lines digests, base_digests, want;
  } cases[] = {
      // Preset that could not be ensured: the preset line only.
      {"vantrel/node",
       "node:22-alpine",
       "",
       "",
       {},
       {},
       {"Using image preset vantrel/node based on node:22-alpine"}},
      // Fixed image: reference equals the base, no underlying line.
      {"team/node",
       "node:22",
       "node:22",
       "sha256:i",
       {},
       {"node@sha256:b"},
       {"Using image preset team/node based on node:22", "Using docker image node:22 ...",
        "Using docker image sha256:i for node:22 ..."}},
      // Built image with a matching base digest.
      {"vantrel/node",
       "node:22",
       "vantrel/node:0123456789ab",
       "sha256:i",
       {},
       {"x/lib@sha256:l", "node@sha256:b"},
       {"Using image preset vantrel/node based on node:22",
        "Using docker image vantrel/node:0123456789ab ...",
        "Using docker image sha256:i for vantrel/node:0123456789ab ...",
        "Underlying image node:22 with digest node@sha256:b ..."}},
      // No matching base digest: the first one, trimmed.
      {"vantrel/node",
       "node:22",
       "vantrel/node:0123456789ab",
       "",
       {},
       {" x/lib@sha256:l ", "@bad"},
       {"Using image preset vantrel/node based on node:22",
        "Using docker image vantrel/node:0123456789ab ...",
        "Underlying image node:22 with digest x/lib@sha256:l ..."}},
      // Only malformed base digests: the first one is still taken, trimmed.
      {"vantrel/node",
       "node:22",
       "vantrel/node:0123456789ab",
       "",
       {},
       {" @bad "},
       {"Using image preset vantrel/node based on node:22",
        "Using docker image vantrel/node:0123456789ab ...", "Underlying image node:22 with digest @bad ..."}},
      // No base digest at all.
      {"vantrel/node",
       "node:22",
       "vantrel/node:0123456789ab",
       "",
       {},
       {},
       {"Using image preset vantrel/node based on node:22",
        "Using docker image vantrel/node:0123456789ab ...", "Underlying image node:22 ..."}},
      // Without a preset name only the image lines remain.
      {"", "node:22", "node:23", "", {}, {"node@sha256:b"}, {"Using docker image node:23 ..."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(imageLog(c.name, c.base, c.ref, c.id, c.digests, c.base_digests), c.want)
        << c.name << " " << c.ref;
  }
}

}  // namespace
}  // namespace vantrel::runner::imagebuild
