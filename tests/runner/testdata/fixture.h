#pragma once

// Shared fixtures of the archive, cache and workspace-path tests: a fresh
// temporary directory per test, small file helpers, and the independent
// tar reader and writer in tarfixture.py (Python's tarfile).

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/context.h"
#include "sys/fs.h"
#include "sys/process.h"
#include "testutil/temp_dir.h"

namespace vantrel::runner::fixture {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = tmp_.path(); }
  void TearDown() override { EXPECT_TRUE(sys::RemoveAll(root_).ok()); }

  std::string path(const std::string& rel) const { return sys::JoinPath(root_, rel); }

  // Writes `data` to root/rel, creating parents.
  void put(const std::string& rel, const std::string& data) const {
    std::string p = path(rel);
    ASSERT_TRUE(sys::MkdirAll(sys::Dir(p), 0755).ok());
    ASSERT_TRUE(sys::WriteFile(p, data, 0644).ok());
  }
  void mkdir(const std::string& rel) const { ASSERT_TRUE(sys::MkdirAll(path(rel), 0755).ok()); }
  // Windows makes links only with a privilege: tests that need them skip
  // there (VANTREL_SKIP_ON_WINDOWS) or make them under #if !defined(_WIN32).
  void symlink(const std::string& target, const std::string& rel) const {
#if defined(_WIN32)
    FAIL() << "link " << rel << " -> " << target << ": a test that makes links must skip on Windows";
#else
    ASSERT_EQ(::symlink(target.c_str(), path(rel).c_str()), 0) << rel;
#endif
  }

  // The content of root/rel, or "<missing>".
  std::string get(const std::string& rel) const {
    auto r = sys::ReadFile(path(rel));
    return r.ok() ? *r : "<missing>";
  }
  // Whether anything stands at root/rel, a link included.
  bool exists(const std::string& rel) const { return sys::TypeOf(path(rel)).ok(); }
  // What stands at root/rel, a link not followed.
  sys::EntryType typeOf(const std::string& rel) const {
    auto type = sys::TypeOf(path(rel));
    EXPECT_TRUE(type.ok()) << type.error().Message();
    return type.ok() ? *type : sys::EntryType::other;
  }
  // The names in the directory root/rel, sorted.
  std::vector<std::string> names(const std::string& rel) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path(rel)))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The permission bits of root/rel, a link not followed (meaningful on
  // POSIX systems only: Windows keeps access rights in an ACL).
  unsigned modeOf(const std::string& rel) const {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(path(rel), ec);
    EXPECT_FALSE(ec) << rel << ": " << ec.message();
    return static_cast<unsigned>(status.permissions()) & 07777u;
  }

  testutil::TempDir tmp_{"vantrel-runner-"};
  std::string root_;
};

// Why the tests that need tarfixture.py skip on Windows.
inline constexpr const char* kPythonFixture =
    "the reference archives are made and read by Python's tarfile, run as /usr/bin/python3";

// Runs tarfixture.py with `args`, feeding `input`; returns its standard
// output, failing the test when it does not succeed.
inline std::string runFixture(const std::vector<std::string>& args, const std::string& input = "") {
  sys::Command cmd;
  cmd.program = "/usr/bin/python3";
  cmd.args = {std::string(VANTREL_SOURCE_DIR) + "/tests/runner/testdata/tarfixture.py"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
  cmd.stdin_data = input;
  auto r = sys::Run(base::Context::Background(), cmd);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  if (!r.ok()) return "";
  EXPECT_TRUE(r->ok()) << "tarfixture.py failed: " << r->err;
  return r->out;
}

// Writes a gzip tar made by Python's tarfile from `members` (see
// tarfixture.py) to `out`.
inline void makeArchive(const std::string& out, const nlohmann::json& members) {
  runFixture({"make", out}, members.dump());
}

// Python's view of the gzip tar at `file`: {"members": [...], "forge_error": ""}.
inline nlohmann::json inspectArchive(const std::string& file) {
  std::string out = runFixture({"inspect", file});
  return out.empty() ? nlohmann::json() : nlohmann::json::parse(out);
}

// A reader over `data` that hands it out `chunk` bytes at a time.
inline sys::Reader chunkedReader(std::string data, size_t chunk) {
  auto pos = std::make_shared<size_t>(0);
  auto bytes = std::make_shared<std::string>(std::move(data));
  return [pos, bytes, chunk]() -> base::Result<std::string> {
    std::string out = bytes->substr(*pos, chunk);
    *pos += out.size();
    return out;
  };
}

}  // namespace vantrel::runner::fixture
