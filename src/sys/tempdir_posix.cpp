/*
 * Creates the directory with mkdtemp and records its path for the destructor to remove.
 */
#include <stdlib.h>

#include <cerrno>
#include <filesystem>

#include "sys/fs.h"
#include "sys/tempdir.h"

namespace vantrel::sys {

using base::Error;

Error TempDir::Create(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  std::string tmpl = JoinPath(ec ? std::string("/tmp") : tmp.string(), std::string(prefix) + "XXXXXX");
  // mkdtemp replaces the X's inside tmpl itself, so the buffer then holds the real name.
  if (::mkdtemp(tmpl.data()) == nullptr) return OsError("mkdtemp", tmpl, errno);
  path_ = std::move(tmpl);
  return Error();
}

}  // namespace vantrel::sys
