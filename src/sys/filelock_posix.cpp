// sys/filelock.h with an open file description lock (fcntl F_OFD_SETLK):
// it belongs to this open of the file, so neither a child (the descriptor
// is close-on-exec) nor a second open of the same file shares it, and
// unlike a classic POSIX record lock no other close of the file in this
// process drops it.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sys/filelock.h"
#include "sys/filelock_internal.h"
#include "sys/fs.h"

namespace vantrel::sys {

base::Result<FileLock> FileLock::TryLock(const std::string& path) {
  if (auto err = RefuseNul("open", path); !err.ok()) return err;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return OsError("open", path, errno);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from the start, l_len 0: the whole file
  for (;;) {
    if (::fcntl(fd.get(), F_OFD_SETLK, &whole) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return filelock_internal::heldError(path);
    return OsError("lock", path, errno);
  }
  return FileLock(std::move(fd), path);
}

}  // namespace vantrel::sys
