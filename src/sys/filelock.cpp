// The part of sys/filelock.h that is the same on every system.

#include "sys/filelock.h"

#include <memory>

#include "sys/file.h"
#include "sys/filelock_internal.h"

namespace vantrel::sys {

using base::Error;
using base::Result;

namespace {

// An empty tag attached to the error as its detail. IsLockHeld looks for this type and not for the
// message text, so rewording the message breaks no caller.
struct LockHeld final : base::ErrorDetail {};

}  // namespace

namespace filelock_internal {

Error heldError(const std::string& path) {
  return Error("lock " + path + ": held by another process", std::make_shared<LockHeld>());
}

}  // namespace filelock_internal

bool IsLockHeld(const Error& err) { return err.As<LockHeld>() != nullptr; }

Error FileLock::Note(std::string_view text) {
  // Truncating leaves the file position where it was, so without this rewind a second note after
  // one of 5 bytes would start at offset 5, behind five NUL bytes.
  if (auto err = Rewind(fd_.get(), path_); !err.ok()) return err;
  if (auto err = Truncate(fd_.get(), 0, path_); !err.ok()) return err;
  return WriteAll(fd_.get(), text, path_);
}

Result<std::string> ReadLockNote(const std::string& path, size_t limit) {
  auto fd = OpenNoFollow(path, Access::read);
  if (!fd) return fd.error();
  return ReadAt(fd->get(), 0, limit, path);
}

}  // namespace vantrel::sys
