#include <cerrno>

#include "sys/fs.h"
#include "sys/owner.h"

namespace vantrel::sys {

// Windows has no owner ids or permission bits to show.
base::Result<Ownership> OwnershipOf(const std::string& path) { return OsError("stat", path, ENOSYS); }

std::string UserName(uint32_t) { return ""; }

}  // namespace vantrel::sys
