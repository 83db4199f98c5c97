#include "apppaths/apppaths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::apppaths {
namespace {

#if !defined(_WIN32)
// The package installs these; the service unit and the packaging scripts
// name them too.
TEST(AppPathsTest, SystemLocations) {
  EXPECT_EQ(ConfigFile(), "/etc/vantrel-runner/config.yml");
  EXPECT_EQ(DataDir(), "/var/lib/vantrel-runner");
}
#else
// Sets LOCALAPPDATA (or removes it, for nullopt) for one test.
class ScopedLocalAppData {
 public:
  explicit ScopedLocalAppData(std::optional<std::string> value) {
    if (const char* old = std::getenv("LOCALAPPDATA")) old_ = old;
    Set(value);
  }
  ~ScopedLocalAppData() { Set(old_); }
  ScopedLocalAppData(const ScopedLocalAppData&) = delete;
  ScopedLocalAppData& operator=(const ScopedLocalAppData&) = delete;

 private:
  static void Set(const std::optional<std::string>& value) {
    // An empty value removes the variable.
    ::_putenv_s("LOCALAPPDATA", value ? value->c_str() : "");
  }
  std::optional<std::string> old_;
};

TEST(AppPathsTest, SystemLocations) { GTEST_SKIP() << "POSIX only: /etc and /var/lib"; }

TEST(AppPathsTest, LocalAppDataChoosesTheFolder) {
  struct Case {
    std::string local;
    std::string dir;
  };
  const std::vector<Case> cases = {
      {"C:\\Users\\ci\\AppData\\Local", "C:\\Users\\ci\\AppData\\Local\\Vantrel-runner"},
      {"D:\\profiles\\dir with spaces", "D:\\profiles\\dir with spaces\\Vantrel-runner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local);
    ScopedLocalAppData env(c.local);
    EXPECT_EQ(DataDir(), c.dir);
    // The configuration file lives with the data.
    EXPECT_EQ(ConfigFile(), c.dir + "\\config.yml");
  }
}

TEST(AppPathsTest, ShellFolderWhenLocalAppDataIsUnusable) {
  // Unset or blank: the shell's own local application-data folder, never
  // a path relative to wherever the program was started.
  for (std::optional<std::string> value : std::vector<std::optional<std::string> >{std::nullopt, " \t"}) {
    SCOPED_TRACE(value ? "blank" : "unset");
    ScopedLocalAppData env(value);
    const std::string dir = DataDir();
    ASSERT_GT(dir.size(), 3u);
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' && dir[2] == '\\') << dir;
    EXPECT_TRUE(dir.ends_with("\\Vantrel-runner")) << dir;
    EXPECT_EQ(dir.find(" \t"), std::string::npos) << dir;
    EXPECT_EQ(ConfigFile(), dir + "\\config.yml");
  }
}
#endif

}  // namespace
}  // namespace vantrel::apppaths
