#!/usr/bin/env python3
"""Fails, naming file:line, where code outside the operating-system layer
(src/sys/) makes a system call or includes a system header.

The platform files of other modules that stay for good reason are listed
in PLATFORM_FILES; every other file under src/ must reach the system
through sys. Usage: no_syscalls_test.py [SRC_DIR] (default: ../../src).
"""

import pathlib
import re
import sys

# Platform files outside src/sys/ that may call the system, and why.
PLATFORM_FILES = {
    # where the configuration and data live: the platform's own folders
    "apppaths/apppaths_posix.cpp", "apppaths/apppaths_windows.cpp",
    # the C runtime's calendar (localtime_r, gmtime_r; localtime_s, gmtime_s): no system call
    "base/time_calendar_posix.cpp", "base/time_calendar_windows.cpp",
    # the console's sockets (BSD sockets, Winsock) and its listener on them
    "console/net/socket.h", "console/net/socket_posix.cpp", "console/net/socket_windows.cpp", "console/listen.cpp",
    # free and total space of a file system
    "diskusage/diskusage_posix.cpp", "diskusage/diskusage_windows.cpp",
    # files in trees a job controls, opened one element at a time (openat)
    "runner/tree/treefile_posix.cpp", "runner/tree/treefile_windows.cpp",
    # whole directory trees copied into and out of the build cache (openat, copy_file_range)
    "runner/tree/treecopy_posix.cpp", "runner/tree/treecopy_windows.cpp",
    # the clean-up's look at one cache entry, and the host's hardware
    "runner/cache/cleanup_entry_posix.cpp", "runner/cache/cleanup_entry_windows.cpp",
    "runnercfg/hardware_host_posix.cpp", "runnercfg/hardware_host_windows.cpp",
    # systemd's notification socket and the process's signals
    "service/sdnotify_posix.cpp", "service/sdnotify_windows.cpp",
    "service/signals_posix.cpp", "service/signals_windows.cpp",
}

CALLS = (
    "open openat creat read write pread pwrite close lseek fstat fstatat stat lstat "
    "opendir fdopendir readdir closedir unlink unlinkat rename renameat mkdir mkdirat rmdir "
    "fsync fdatasync syncfs ftruncate truncate chmod fchmod chown fchown access readlink symlink link "
    "mkdtemp mkstemp mkostemp copy_file_range sendfile dup dup2 pipe pipe2 fcntl ioctl poll select "
    "getuid geteuid getgid getegid getpid kill fork execve execvp waitpid signal sigaction "
    "setenv unsetenv socket bind listen accept connect "
    "_open _read _write _close _lseeki64 _chsize_s _mkdir _get_osfhandle _open_osfhandle "
    "CreateFileW CreateFileA ReadFile WriteFile CloseHandle DeleteFileW RemoveDirectoryW "
    "CreateDirectoryW MoveFileExW FindFirstFileW GetFileAttributesW CreateProcessW"
).split()
CALL = re.compile(r"(?<![\w.>])::(" + "|".join(CALLS) + r")\s*\(")
HEADERS = (
    "unistd fcntl dirent poll signal spawn pwd grp termios netdb windows winsock2 ws2tcpip io direct "
    "sys/[a-z_]+ netinet/[a-z_]+ arpa/inet"
).split()
HEADER = re.compile(r"#\s*include\s*<(" + "|".join(HEADERS) + r")\.h>")


def code_of(line: str) -> str:
    """The line without its comment and string literals."""
    line = re.sub(r'"(?:[^"\\]|\\.)*"', '""', line)
    return line.split("//", 1)[0]


def main() -> int:
    here = pathlib.Path(__file__).resolve().parent
    src = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here.parent.parent / "src"
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        rel = path.relative_to(src).as_posix()
        if rel.startswith("sys/") or rel in PLATFORM_FILES:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            code = code_of(line)
            hit = CALL.search(code) or HEADER.search(code)
            if hit:
                found.append(f"src/{rel}:{number}: {hit.group(0).strip()} outside the operating-system layer (src/sys)")
    missing = [f for f in sorted(PLATFORM_FILES) if not (src / f).is_file()]
    for f in missing:
        found.append(f"src/{f}: listed as a platform file but missing (remove it from the list)")
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} system call(s) or header(s) outside src/sys; move them behind a sys function", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
