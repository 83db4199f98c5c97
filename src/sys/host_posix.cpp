#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/strings.h"
#include "sys/fd.h"
#include "sys/fs.h"
#include "sys/host.h"

namespace vantrel::sys {

using base::Error;

std::string HostName() {
  // One byte more than gethostname is told about, and zeroed, so the name stays terminated even if
  // it fills the space.
  char buf[HOST_NAME_MAX + 1] = {0};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

Error SyncFileSystem(const std::string& dir) {
  // syncfs finds the file system through any descriptor open on it, so read access to the
  // directory is enough.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return OsError("open", dir, errno);
  if (::syncfs(fd.get()) != 0) return OsError("sync", dir, errno);
  return Error();
}

const char* NullDevice() { return "/dev/null"; }

Error Examine(const std::string& path) {
  if (path.find('\0') != std::string::npos) return OsError("stat", path, EINVAL);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return OsError("stat", path, errno);
  return Error();
}

std::string SignalText(int sig) {
  const char* what = ::strsignal(sig);
  return base::LowerFirstLetter(what ? what : "unknown signal");
}

int64_t ProcessId() { return static_cast<int64_t>(::getpid()); }

UserIds EffectiveIds() {
  return UserIds{static_cast<uint32_t>(::geteuid()), static_cast<uint32_t>(::getegid())};
}

base::Result<uint32_t> OwnerOf(const std::string& path) {
  if (auto err = RefuseNul("lstat", path); !err.ok()) return err;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return OsError("lstat", path, errno);
  return static_cast<uint32_t>(st.st_uid);
}

}  // namespace vantrel::sys
