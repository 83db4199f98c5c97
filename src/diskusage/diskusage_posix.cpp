#if !defined(_WIN32)

#include <sys/statvfs.h>

#include <cerrno>

#include "diskusage/diskusage.h"
#include "sys/fs.h"

namespace vantrel::diskusage {

base::Result<Space> Usage(const std::string& path) {
  if (auto err = sys::RefuseNul("statvfs", path); !err.ok()) return err;
  struct statvfs st {};
  int rc;
  do {
    rc = ::statvfs(path.c_str(), &st);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return sys::OsError("statvfs", path, errno);
  // Block counts are in units of f_frsize (f_bsize on systems that leave it 0).
  uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  Space space;
  space.Available = static_cast<uint64_t>(st.f_bavail) * unit;
  space.Total = static_cast<uint64_t>(st.f_blocks) * unit;
  return space;
}

}  // namespace vantrel::diskusage

#endif
