// Program lookup on the search path, the runner's own environment, and how
// variable names are read and compared (case-sensitively).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/format.h"
#include "base/strings.h"
#include "sys/fs.h"
#include "sys/process.h"
#include "sys/process_env.h"

extern char** environ;

namespace vantrel::sys {

using base::Error;
using base::Errorf;
using base::HasNul;
using base::Result;

namespace {

// An ok() Error when `file` is an executable regular file; otherwise why not, as
// "stat <file>: ...", "is a directory" or "permission denied".
Error checkExecutable(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return OsError("stat", file, errno);
  if (S_ISDIR(st.st_mode)) return Error("is a directory");
  if (!S_ISREG(st.st_mode)) return Error("permission denied");
  if (::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) != 0) return Error("permission denied");
  return Error();
}

}  // namespace

Result<std::string> LookPath(std::string_view name, std::optional<std::string_view> path) {
  if (HasNul(name)) return Errorf("exec: %q: the program name holds a NUL byte", name);
  std::string file(name);
  if (file.find('/') != std::string::npos) {
    if (Error err = checkExecutable(file); !err.ok()) return Errorf("exec: %q: %w", file, err);
    return file;
  }
  std::string_view dirs;
  if (path) {
    dirs = *path;
  } else if (const char* env = std::getenv("PATH")) {
    dirs = env;
  }
  // Each ":"-separated entry in turn; an empty entry means the current
  // directory, as in a shell. An empty PATH has no entries at all.
  if (!file.empty() && !dirs.empty()) {
    size_t start = 0;
    for (;;) {
      size_t colon = dirs.find(':', start);
      std::string_view dir = dirs.substr(start, colon == std::string_view::npos ? colon : colon - start);
      std::string candidate = dir.empty() ? "./" + file : JoinPath(dir, file);
      if (checkExecutable(candidate).ok()) return candidate;
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  }
  return Errorf("exec: %q: executable file not found in $PATH", file);
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

namespace internal {

std::string_view EnvName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool SameEnvName(std::string_view a, std::string_view b) { return a == b; }

}  // namespace internal

}  // namespace vantrel::sys
