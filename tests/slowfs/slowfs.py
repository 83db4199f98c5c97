#!/usr/bin/env python3
"""A slow pass-through file system on FUSE (Debian's python3-fusepy): the
files of a backing directory, where every write costs a fixed delay, the
way a write costs a round trip on network storage or through a
container's overlay. Reads and everything else pass through at once.

    slowfs.py BACKING MOUNTPOINT [--write-us 300]   (foreground; unmount
                                                     with fusermount3 -u)

From Python: `with SlowFS(backing, mountpoint, write_us=300): ...`, or
`SlowFS.available()` to learn whether FUSE can be mounted here at all."""

import argparse
import contextlib
import errno
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def _ops(backing, write_delay):
    import fusepy

    class Slow(fusepy.Operations):
        def __init__(self):
            self.root = os.path.realpath(backing)
            self.rwlock = threading.Lock()

        def _full(self, path):
            return os.path.join(self.root, path.lstrip("/"))

        def __call__(self, op, path, *args):
            try:
                return super().__call__(op, self._full(path), *args)
            except OSError as e:
                raise fusepy.FuseOSError(e.errno or errno.EIO)

        def access(self, path, mode):
            if not os.access(path, mode):
                raise fusepy.FuseOSError(errno.EACCES)

        chmod = os.chmod
        chown = os.chown

        def create(self, path, mode, fi=None):
            return os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

        def flush(self, path, fh):
            return 0

        def fsync(self, path, datasync, fh):
            return os.fdatasync(fh) if datasync else os.fsync(fh)

        def getattr(self, path, fh=None):
            st = os.lstat(path)
            return {k: getattr(st, k) for k in ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime",
                                                "st_nlink", "st_size", "st_uid")}

        def link(self, target, source):
            return os.link(self._full(source), target)

        mkdir = os.mkdir
        mknod = os.mknod

        def open(self, path, flags):
            return os.open(path, flags)

        def read(self, path, size, offset, fh):
            return os.pread(fh, size, offset)

        def readdir(self, path, fh):
            return [".", ".."] + os.listdir(path)

        readlink = os.readlink

        def release(self, path, fh):
            return os.close(fh)

        def rename(self, old, new):
            return os.rename(old, self._full(new))

        rmdir = os.rmdir

        def statfs(self, path):
            st = os.statvfs(path)
            return {k: getattr(st, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                                                "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}

        def symlink(self, target, source):
            return os.symlink(source, target)

        def truncate(self, path, length, fh=None):
            if fh is not None:
                return os.ftruncate(fh, length)
            with open(path, "r+b") as f:
                f.truncate(length)

        unlink = os.unlink

        def utimens(self, path, times=None):
            return os.utime(path, times)

        def write(self, path, data, offset, fh):
            time.sleep(write_delay)
            return os.pwrite(fh, data, offset)

    return Slow()


def serve(backing, mountpoint, write_us):
    import fusepy
    fusepy.FUSE(_ops(backing, write_us / 1e6), mountpoint, foreground=True, nothreads=False,
                default_permissions=True, big_writes=True, max_write=1 << 20)


class SlowFS:
    """Mounts the slow file system over `mountpoint` for a `with` block."""

    def __init__(self, backing, mountpoint, write_us=300):
        self.backing, self.mountpoint, self.write_us = backing, mountpoint, write_us
        self.proc = None

    @staticmethod
    def available():
        """Empty when a FUSE mount works here, else why not."""
        try:
            import fusepy  # noqa: F401
        except ImportError:
            return "python3-fusepy is not installed (scripts/deps bench)"
        except OSError as e:  # the library libfuse is missing
            return f"fusepy cannot load libfuse: {e}"
        if not os.path.exists("/dev/fuse"):
            return "/dev/fuse does not exist"
        if shutil.which("fusermount3") is None and shutil.which("fusermount") is None:
            return "fusermount is not installed (fuse3)"
        with tempfile.TemporaryDirectory() as d:
            b, m = os.path.join(d, "b"), os.path.join(d, "m")
            os.mkdir(b)
            os.mkdir(m)
            try:
                with SlowFS(b, m, write_us=0):
                    with open(os.path.join(m, "probe"), "w") as f:
                        f.write("x")
                    if not os.path.exists(os.path.join(b, "probe")):
                        return "a write through the FUSE mount did not reach its backing directory"
            except (OSError, RuntimeError) as e:
                return f"cannot mount FUSE here: {e}"
        return ""

    def __enter__(self):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), self.backing, self.mountpoint,
                                      "--write-us", str(self.write_us)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while not os.path.ismount(self.mountpoint):
            if self.proc.poll() is not None:
                raise RuntimeError(self.proc.stderr.read().decode(errors="replace").strip()
                                   or f"slowfs exited with {self.proc.returncode}")
            if time.monotonic() > deadline:
                self.proc.kill()
                raise RuntimeError("the FUSE mount did not appear within 20 s")
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        tool = shutil.which("fusermount3") or shutil.which("fusermount") or "fusermount3"
        subprocess.run([tool, "-u", "-z", self.mountpoint], capture_output=True)
        with contextlib.suppress(subprocess.TimeoutExpired):
            self.proc.wait(20)
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("backing")
    ap.add_argument("mountpoint")
    ap.add_argument("--write-us", type=int, default=300, help="delay of every write, in microseconds")
    args = ap.parse_args()
    serve(args.backing, args.mountpoint, args.write_us)


if __name__ == "__main__":
    main()
