#pragma once

// An exclusive lock on a file that one process at a time may hold: what
// keeps two runners off one data directory. One implementation per system
// (filelock_posix.cpp: an open file description lock; filelock_windows.cpp:
// LockFileEx).
//
// The lock belongs to the open file and goes with it: when the holder
// ends, however it ends (a kill included), the system releases it, so a
// lock file left behind by a dead process never blocks the next one. The
// descriptor is not inherited, so a docker or git the holder started does
// not keep the lock after the holder is gone.
//
// Not thread-safe; a FileLock is owned by the one flow that took it.

#include <string>
#include <string_view>

#include "base/error.h"
#include "sys/fd.h"

namespace vantrel::sys {

class FileLock {
 public:
  // Opens `path` (creating it with mode 0600 when missing; a link at
  // `path` is refused, never followed) and locks it without waiting.
  // When another process holds the lock the error is "lock <path>: held
  // by another process" and IsLockHeld is true for it; any other failure
  // reads "<op> <path>: <reason>".
  static base::Result<FileLock> TryLock(const std::string& path);

  FileLock(FileLock&&) = default;
  FileLock& operator=(FileLock&&) = default;
  ~FileLock() = default;  // closing the descriptor releases the lock

  // Replaces the file's content with `text` (the holder names itself for
  // whoever finds the lock held).
  base::Error Note(std::string_view text);

  const std::string& path() const { return path_; }

 private:
  FileLock(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::string path_;
};

// True when the error (or one it wraps) says another process holds the lock.
bool IsLockHeld(const base::Error& err);

// What the holder of the lock file at `path` wrote with Note, at most
// `limit` bytes; readable while the lock is held. A link at `path` is
// refused.
base::Result<std::string> ReadLockNote(const std::string& path, size_t limit = 64);

}  // namespace vantrel::sys
