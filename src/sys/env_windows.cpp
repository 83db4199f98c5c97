#include <stdlib.h>

#include <cerrno>

#include "sys/env.h"
#include "sys/fs.h"

namespace vantrel::sys {

using base::Error;

namespace {

bool Valid(const std::string& name) {
  return !name.empty() && name.find_first_of(std::string("=\0", 2)) == std::string::npos;
}

// _putenv_s changes the C runtime's copy (getenv, TZ for _tzset) and the
// process's own block (GetEnvironmentVariable, children) together; an
// empty value removes the name from both.
Error put(const char* op, const std::string& name, const std::string& value) {
  if (!Valid(name) || value.find('\0') != std::string::npos) return OsError(op, name.c_str(), EINVAL);
  if (errno_t err = ::_putenv_s(name.c_str(), value.c_str()); err != 0) return OsError(op, name, err);
  return Error();
}

}  // namespace

Error SetEnv(const std::string& name, const std::string& value) { return put("setenv", name, value); }

Error UnsetEnv(const std::string& name) { return put("unsetenv", name, ""); }

}  // namespace vantrel::sys
