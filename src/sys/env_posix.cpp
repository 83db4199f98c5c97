/*
 * Changes the process environment through setenv and unsetenv, reporting failures as OsError
 * values.
 */
#include <stdlib.h>

#include <cerrno>

#include "base/strings.h"
#include "sys/env.h"
#include "sys/fs.h"

namespace vantrel::sys {

using base::Error;
using base::HasNul;

Error SetEnv(const std::string& name, const std::string& value) {
  // c_str() would end at a NUL and silently set something else. The message shows the name up to
  // there.
  if (HasNul(name) || HasNul(value)) return OsError("setenv", name.c_str(), EINVAL);
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return OsError("setenv", name, errno);
  return Error();
}

Error UnsetEnv(const std::string& name) {
  if (HasNul(name)) return OsError("unsetenv", name.c_str(), EINVAL);
  if (::unsetenv(name.c_str()) != 0) return OsError("unsetenv", name, errno);
  return Error();
}

}  // namespace vantrel::sys
