/*
 * Derives the Windows locations from one per-user base folder, taken from the environment, or from
 * the shell when that is unset or blank.
 */
#if defined(_WIN32)

#include <shlobj.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "apppaths/apppaths.h"
#include "base/strings.h"

namespace vantrel::apppaths {

namespace {

constexpr const char* kFolder = "Vantrel-runner";

// The per-user cache folder as the shell reports it, or empty.
std::string userCacheDir() {
  PWSTR wide = nullptr;
  std::string out;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &wide) == S_OK) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n > 1) {
      // n counts the terminating zero: "C:\Q" gives 5, so the string gets 4 characters.
      out.resize(static_cast<size_t>(n - 1));
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    }
  }
  // Runs on failure too; null is accepted.
  CoTaskMemFree(wide);
  return out;
}

}  // namespace

std::string DataDir() {
  const char* env = std::getenv("LOCALAPPDATA");
  std::string base = (env != nullptr && !base::IsBlank(env)) ? std::string(env) : std::string();
  if (base.empty()) base = userCacheDir();
  // Without a base folder the path is relative to the current directory.
  if (base.empty()) return kFolder;
  return base + "\\" + kFolder;
}

std::string ConfigFile() { return DataDir() + "\\config.yml"; }

bool SystemService() { return false; }

}  // namespace vantrel::apppaths

#endif
