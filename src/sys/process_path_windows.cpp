// Program lookup on the search path (PATH with PATHEXT), the runner's own
// environment, and how variable names are read and compared
// (case-insensitively), on Windows.

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>

#include "base/format.h"
#include "base/strings.h"
#include "sys/process.h"
#include "sys/process_env.h"
#include "sys/win/win32.h"

namespace vantrel::sys {

using base::Error;
using base::Errorf;
using base::Result;

namespace {

// The extensions that make a file runnable, lower case with their dot:
// PATHEXT's entries, or Windows' own default list when it is unset.
std::vector<std::string> Extensions() {
  const char* env = std::getenv("PATHEXT");
  std::string list = (env != nullptr && *env != '\0') ? env : ".COM;.EXE;.BAT;.CMD";
  std::vector<std::string> out;
  for (std::string& ext : base::Split(list, ';')) {
    if (ext.empty()) continue;
    if (ext[0] != '.') ext.insert(0, ".");
    out.push_back(base::ToLower(ext));
  }
  return out;
}

bool HasExtension(const std::string& file, const std::vector<std::string>& exts) {
  std::string lower = base::ToLower(file);
  return std::any_of(exts.begin(), exts.end(), [&](const std::string& ext) {
    return lower.size() > ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0;
  });
}

// An ok() Error when `file` is an existing regular file; otherwise why not.
Error CheckFile(const std::string& file) {
  DWORD attrs = ::GetFileAttributesW(win::Widen(file).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win::PathError("stat", file, ::GetLastError());
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return Error("is a directory");
  return Error();
}

// `file` itself when it carries a runnable extension, then `file` with
// each extension appended: the first that exists wins.
Result<std::string> FindExecutable(const std::string& file, const std::vector<std::string>& exts) {
  if (HasExtension(file, exts) && CheckFile(file).ok()) return file;
  for (const std::string& ext : exts) {
    if (CheckFile(file + ext).ok()) return file + ext;
  }
  // Nothing runnable: why, in terms of the name as given rather than the
  // last "<name><ext>" tried (missing, a directory, or a file Windows
  // would not run).
  if (Error err = CheckFile(file); !err.ok()) return err;
  return Error("permission denied");
}

}  // namespace

Result<std::string> LookPath(std::string_view name, std::optional<std::string_view> path) {
  if (name.find('\0') != std::string_view::npos)
    return Errorf("exec: %q: the program name holds a NUL byte", name);
  std::string file(name);
  const std::vector<std::string> exts = Extensions();
  // A name with a separator or a drive is taken as a path; a bare name
  // is searched on PATH only, never in the current directory first (a
  // file planted in a job's directory must not shadow docker or git).
  if (file.find_first_of("/\\:") != std::string::npos) {
    auto found = FindExecutable(file, exts);
    if (!found) return Errorf("exec: %q: %w", file, found.error());
    return found;
  }
  std::string dirs;
  if (path) {
    dirs = std::string(*path);
  } else if (const char* env = std::getenv("PATH")) {
    dirs = env;
  }
  if (!file.empty() && !dirs.empty()) {
    for (std::string dir : base::Split(dirs, ';')) {
      // Entries may be quoted to hold a ";".
      if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
      if (dir.empty()) continue;
      if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
      if (auto found = FindExecutable(dir + file, exts)) return found;
    }
  }
  return Errorf("exec: %q: executable file not found in %%PATH%%", file);
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
    // Entries such as "=C:=C:\dir" hold the per-drive current directories
    // of cmd.exe, not variables.
    if (*e == L'=') continue;
    out.push_back(win::Narrow(e));
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

namespace internal {

std::string_view EnvName(std::string_view entry) { return entry.substr(0, entry.find('=', 1)); }

// Windows variable names are case-insensitive ("Path" is PATH).
bool SameEnvName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::towupper(static_cast<unsigned char>(x)) ==
                  std::towupper(static_cast<unsigned char>(y));
         });
}

}  // namespace internal

}  // namespace vantrel::sys
