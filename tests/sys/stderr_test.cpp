/*
 * Points the process's stderr at a temporary file while the logger writes, then reads that file
 * back to check the records line by line.
 */
#include "sys/stderr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "sys/file.h"
#include "testutil/temp_dir.h"

namespace vantrel::sys {

namespace {

TEST(StderrTest, LoggerWritesWholeLines) {
  testutil::TempDir dir{"vantrel-log-test-"};
  const std::string path = dir / "stderr";
  auto file = CreateExclusive(path, 0600);
  ASSERT_TRUE(file.ok()) << file.error().Message();
  const int fd = file->get();
  std::fflush(stderr);
  // Keeps the real stderr open, since dup2 closes what descriptor 2 held.
  int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(fd, STDERR_FILENO), 0);
  {
    base::Logger log = StderrLogger();
    log.Info("to stderr", {{"n", 1}});
    log.Debug("not written");
    log.Warn("second", {{"err", base::Error("boom")}});
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  file->Reset();

  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  std::istringstream lines(text);
  std::string first, second, extra;
  ASSERT_TRUE(std::getline(lines, first));
  ASSERT_TRUE(std::getline(lines, second));
  // Fails if the Debug record was written, as it would be a third line.
  EXPECT_FALSE(std::getline(lines, extra));
  EXPECT_NE(first.find(" level=INFO msg=\"to stderr\" n=1"), std::string::npos) << first;
  EXPECT_NE(second.find(" level=WARN msg=second err=boom"), std::string::npos) << second;
  // getline also accepts an unterminated last line, so the final newline needs its own check; the
  // asserts above ensure text is not empty.
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace

}  // namespace vantrel::sys
