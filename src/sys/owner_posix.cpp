#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "sys/fs.h"
#include "sys/owner.h"

namespace vantrel::sys {

base::Result<Ownership> OwnershipOf(const std::string& path) {
  if (auto err = RefuseNul("stat", path); !err.ok()) return err;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return OsError("stat", path, errno);
  return Ownership{static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(st.st_gid),
                   static_cast<uint32_t>(st.st_mode & 07777)};
}

std::string UserName(uint32_t uid) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (;;) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    int err = ::getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &found);
    if (err == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (err != 0 || found == nullptr || found->pw_name == nullptr) return "";
    return found->pw_name;
  }
}

}  // namespace vantrel::sys
