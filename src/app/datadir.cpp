#include "app/datadir.h"

#include "base/format.h"
#include "base/strings.h"
#include "runner/exec.h"
#include "sys/file.h"
#include "sys/fs.h"
#include "sys/host.h"
#include "sys/owner.h"

namespace vantrel::app {

namespace {

std::string userText(uint32_t uid) {
  std::string name = sys::UserName(uid);
  return name.empty() ? base::Format("uid %d", uid) : base::Format("%s (uid %d)", name, uid);
}

// Who owns `path` (or its nearest existing parent) and with which mode,
// who this process is, and what the operator can do about `err`.
std::string diagnosis(const std::string& path, const base::Error& err) {
  if (err.Message().find("read-only file system") != std::string::npos) {
    return base::Format(
        "%s is on a read-only file system: mount it writable, or set work_dir to a writable directory; under "
        "systemd the directory must also be writable for the unit (ReadWritePaths)",
        path);
  }
  std::string at = path;
  auto own = sys::OwnershipOf(at);
  for (int up = 0; !own && up < 64; ++up) {
    std::string parent = sys::Dir(at);
    if (parent == at) break;
    at = parent;
    own = sys::OwnershipOf(at);
  }
  const uint32_t self = sys::EffectiveIds().uid;
  std::string facts;
  if (own) {
    facts = base::Format("%s is owned by %s with mode %04o and this runner runs as %s", at,
                         userText(own->uid), own->mode, userText(self));
  } else {
    facts = base::Format("this runner runs as %s", userText(self));
  }
  return base::Format(
      "%s: make it writable for that user (chown -R %d %s), or set work_dir to a directory the user "
      "owns; under systemd the directory must also be writable for the unit (ReadWritePaths)",
      facts, self, path);
}

// Creates, writes, changes the mode of and removes one file in `dir`:
// what every job does there.
base::Error probeFiles(const std::string& dir) {
  auto made = sys::CreateUniqueFile(dir, ".vantrel-probe-");
  if (!made) return made.error();
  base::Error err = sys::WriteAll(made->fd.get(), "probe\n", made->path);
  made->fd.Reset();
  if (err.ok()) err = sys::SetMode(made->path, 0644);
  base::Error removed = sys::RemoveFile(made->path);
  return err.ok() ? removed : err;
}

}  // namespace

base::Result<sys::FileLock> lockDataDir(const std::string& dir) {
  // Only a missing directory is made here: the mode of an existing one is
  // tightened once the lock is held, never by a second runner.
  if (auto err = sys::MkdirAll(dir, 0700); !err.ok())
    return base::Errorf("data directory %s: %w; %s", dir, err, diagnosis(dir, err));
  const std::string path = sys::JoinPath(dir, kLockFileName);
  auto lock = sys::FileLock::TryLock(path);
  if (!lock) {
    if (!sys::IsLockHeld(lock.error()))
      return base::Errorf("data directory %s: %w; %s", dir, lock.error(), diagnosis(dir, lock.error()));
    auto note = sys::ReadLockNote(path);
    std::string pid = note ? std::string(base::TrimSpace(*note)) : "";
    bool digits = !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos;
    return base::Errorf(
        "data directory %s is in use by another vantrel-runner (%s): two runners must not share one; stop "
        "that one first, or give this one a work_dir of its own",
        dir, digits ? "pid " + pid : std::string("pid unknown"));
  }
  if (auto err = lock->Note(base::Format("%d\n", sys::ProcessId())); !err.ok())
    return base::Errorf("data directory %s: %w", dir, err);
  return lock;
}

base::Error checkDataDirs(const std::string& dir) {
  for (const char* name : {"work", "spool", "cache"}) {
    const std::string sub = sys::JoinPath(dir, name);
    base::Error err = sys::MakePrivateDir(sub);
    if (err.ok()) err = probeFiles(sub);
    if (!err.ok()) return base::Errorf("%s directory %s: %w; %s", name, sub, err, diagnosis(sub, err));
  }
  return base::Error();
}

}  // namespace vantrel::app
