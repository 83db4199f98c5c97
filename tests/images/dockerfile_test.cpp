/*
 * Covers a line-based Dockerfile reader and its counterpart that changes the base image.
 * ParseDockerfile collects the base, a runtime label and the package names; packages and
 * packageTokens pick those names out of an install line; rewriteFrom replaces the first FROM line
 * and leaves the other lines alone. The tables fix how words are split, which differs between apk
 * and apt-get.
 */
#include "images/dockerfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::images {
namespace {

using Strings = std::vector<std::string>;

// Rows are filled by position, and the first four fields are all strings, so swapping base and
// runtime would still compile.
struct ParseCase {
  std::string name;
  std::string text;
  std::string base;
  std::string runtime;
  Strings tools;
};

TEST(ParseDockerfile, ReadsBaseRuntimeAndTools) {
  // The base is settled by the first FROM, but the label only once all lines are read: "# runtime:
  // A", "FROM x", "# runtime: B" gives base x and runtime B. Without a label that has text, the
  // base is used as the runtime.
  const ParseCase cases[] = {
      {"lower-case from, apt stops at &&",
       "# runtime: Tools X\nfrom debian:12\nRUN apt-get install -y make gcc && echo done\n",
       "debian:12",
       "Tools X",
       {"make", "gcc"}},
      {"apk takes the rest of the line",
       "FROM alpine\nRUN apk add --no-cache git && echo ok\n",
       "alpine",
       "alpine",
       {"git", "&&", "echo", "ok"}},
      {"runtime falls back to the base", "FROM alpine\n", "alpine", "alpine", {}},
      {"CRLF line ends and indentation",
       "  # runtime:  Spaced  \r\n\tFROM  node:22 AS b \r\n",
       "node:22",
       "Spaced",
       {}},
      {"later runtime comment wins, also after FROM",
       "# runtime: A\nFROM x\n# runtime: B\nRUN apk add a\n",
       "x",
       "B",
       {"a"}},
      {"runtime comment needs the exact prefix", "#runtime: A\n# Runtime: B\nFROM x\n", "x", "x", {}},
      {"empty runtime label falls back", "# runtime:   \nFROM x\n", "x", "x", {}},
      {"later FROM lines add packages but do not change the base",
       "FROM a\nRUN apk add one\nFROM b\nRUN apt-get update && apt-get install -y two\n",
       "a",
       "a",
       {"one", "two"}},
      {"apk words come before apt words on one line",
       "FROM a\nRUN apt-get install -y p1 && apk add p2\n",
       "a",
       "a",
       {"p2", "p1"}},
      {"no trailing newline", "FROM a\nRUN apk add z", "a", "a", {"z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseDockerfile(c.text);
    // The lines after this read through got, which holds a value only on success.
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->Base, c.base);
    EXPECT_EQ(got->Runtime, c.runtime);
    EXPECT_EQ(got->Tools, c.tools);
  }
}

TEST(ParseDockerfile, Errors) {
  // The first line that is neither blank nor a comment decides. If it is not FROM with an image,
  // the first message results; if there is no such line, the second. A line with only spaces and a
  // carriage return counts as blank.
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"RUN echo\nFROM alpine\n", "dockerfile moet met FROM beginnen"},
      {"FROM\n", "dockerfile moet met FROM beginnen"},
      {"FROMX alpine\n", "dockerfile moet met FROM beginnen"},
      {"# only a comment\n", "dockerfile mist FROM"},
      {"", "dockerfile mist FROM"},
      {"\n  \r\n", "dockerfile mist FROM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseDockerfile(c.text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

TEST(Packages, TakesWordsAfterTheInstallCommands) {
  // Words that start with a dash are dropped, but not the value of an option, so "-t .deps a b"
  // yields .deps, a and b. For apt-get the list ends at the first ampersand, even inside a word:
  // "a&&b" gives a. For apk it runs to the end of the line, operators included.
  const struct {
    std::string line;
    Strings want;
  } cases[] = {
      {"RUN echo hi", {}},
      {"RUN apk add --no-cache -t .deps a b", {".deps", "a", "b"}},
      {"RUN apt-get install -y --no-install-recommends a b && rm -rf x", {"a", "b"}},
      {"RUN apt-get install a&&b", {"a"}},
      {"RUN apk add a && apk add b", {"a", "&&", "apk", "add", "b"}},
      {"RUN apk add", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(packages(c.line), c.want);
  }
  // Tabs, repeated spaces and the final newline all separate words, and "-a" and "-c" are skipped
  // wherever they stand.
  EXPECT_EQ(packageTokens("  -a b\t-c  d\n"), (Strings{"b", "d"}));
}

TEST(RewriteFrom, ReplacesOnlyTheFirstInstruction) {
  // The matched line is replaced whole, so indentation, --platform, the stage name and a carriage
  // return disappear with it, while later lines keep their own endings. When the first instruction
  // is not FROM followed by a blank and an image, the text comes back unchanged. In the vertical
  // tab row, "\va" is that tab followed by the letter a.
  const struct {
    std::string name;
    std::string text;
    std::string want;
  } cases[] = {
      {"drops the stage name, keeps other lines", "# c\n\nFROM node:22-alpine AS build\nRUN x\n",
       "# c\n\nFROM node:23-alpine\nRUN x\n"},
      {"first instruction not FROM", "RUN x\nFROM y\n", "RUN x\nFROM y\n"},
      {"indentation, platform and CRLF go with the line", "  from --platform=linux/amd64 n:1\r\nRUN a\r\n",
       "FROM node:23-alpine\nRUN a\r\n"},
      {"only the first FROM changes", "FROM a\nFROM b\n", "FROM node:23-alpine\nFROM b\n"},
      {"bare FROM is not replaced", "FROM\nRUN x", "FROM\nRUN x"},
      {"FROM and a tab, as the reader accepts it", "FROM\ta\n", "FROM node:23-alpine\n"},
      {"FROM and a vertical tab", "FROM\va AS b\n", "FROM node:23-alpine\n"},
      {"a word merely starting with FROM", "FROMa b\n", "FROMa b\n"},
      {"no instruction at all", "# x\n\n", "# x\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewriteFrom(c.text, "node:23-alpine"), c.want);
  }
}

}  // namespace
}  // namespace vantrel::images
