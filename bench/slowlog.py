#!/usr/bin/env python3
"""A 200 MB log with the runner's spool on a slow disk: a job printing --mb
MB of numbered lines as fast as it can, through the runner to the
development forge, with the log spool on a FUSE pass-through whose every
write costs --write-us microseconds (tests/slowfs, on python3-fusepy),
against the same with the spool on the data directory's own file system
(ext4 here) and against the container run by hand with its output to
/dev/null.

A runner's time runs from the forge handing the job out to its finish
report and counts only when every line arrived exactly once. Ratios are
speed ratios (baseline time / measured time): slow spool / ext4 spool near
1 means the disk's write cost does not reach the job's output.

    bench/run slowlog [--mb 200] [--runs 1] [--write-us 300]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "slowfs"))

from e2elog import PAD, timed_job  # noqa: E402
from runnerbench import (DEFAULT_BIN, Forge, ByHand, RunnerProcess, machine, median, new_job_id,  # noqa: E402
                         require_image)
from slowfs import SlowFS  # noqa: E402


def spool_on(runner, mountpoint):
    """Points the runner's spool root at `mountpoint` (before its first job)."""
    root = os.path.join(runner.work, "spool")
    if os.path.isdir(root) and not os.path.islink(root):
        os.rmdir(root)  # made at start-up, still empty
    os.symlink(mountpoint, root)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--mb", type=int, default=200)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--write-us", type=int, default=300)
    ap.add_argument("--bin", default=DEFAULT_BIN)
    args = ap.parse_args()
    require_image()
    why = SlowFS.available()
    if why:
        sys.exit(f"bench: no slow FUSE file system: {why}")
    print(machine())

    lines = args.mb * 1_000_000 // 100
    script = f"seq 1 {lines} | sed 's/$/ {PAD}/'"
    ext4, slow, hand_times = [], [], []
    with Forge(poll_hold=30.0) as forge, tempfile.TemporaryDirectory(prefix="vantrel-slowfs-") as fs:
        backing, mnt = os.path.join(fs, "backing"), os.path.join(fs, "mnt")
        os.mkdir(backing)
        os.mkdir(mnt)
        repo = forge.create_repo("bench/slowlog", {"README.md": "slowlog\n"})
        hand = ByHand(forge, repo)
        with SlowFS(backing, mnt, write_us=args.write_us):
            for _ in range(args.runs):
                # One runner at a time, so that the job goes to the one measured.
                for slow_spool, into in ((False, ext4), (True, slow)):
                    with RunnerProcess(args.bin, forge) as runner:
                        if slow_spool:
                            spool_on(runner, mnt)
                        into.append(timed_job(forge, repo, script, lines))
                        scratch = runner.script_dir(script)
                        if slow_spool:
                            start = time.monotonic()
                            hand.docker_run(new_job_id(), scratch, stdout=subprocess.DEVNULL)
                            hand_times.append(time.monotonic() - start)

    e, s, h = median(ext4), median(slow), median(hand_times)
    print(f"{args.mb} MB in {lines:,} lines; every write to the slow spool costs {args.write_us} us; "
          f"runs: {len(slow)} of each; medians")
    print(f"by hand, docker run > /dev/null:        {h:.1f} s")
    print(f"runner, spool on ext4:                  {e:.1f} s   speed ratio by hand / runner: {h / e:.2f}")
    print(f"runner, spool on the slow FUSE disk:    {s:.1f} s   speed ratio by hand / runner: {h / s:.2f}")
    print(f"speed ratio spool on ext4 / on the slow disk: {e / s:.2f} (goal >= 0.8)")


if __name__ == "__main__":
    main()
