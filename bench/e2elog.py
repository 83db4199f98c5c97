#!/usr/bin/env python3
"""End-to-end log: a job printing --mb MB (200 by default) of numbered
lines as fast as it can, through the runner to the development forge,
against the same container run by hand with its output to /dev/null.

The runner's time runs from the forge handing the job out to its finish
report, and counts only when every line arrived at the forge exactly once
with every byte (checked line by line). The ratio is by hand / runner, a
speed ratio: 0.5 means the runner takes twice as long as Docker alone.
Runs alternate between the two; figures are medians.

    bench/run e2elog [--mb 200] [--runs 1]
"""

import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from runnerbench import (DEFAULT_BIN, Forge, ByHand, RunnerProcess, machine, median, new_job_id,  # noqa: E402
                         require_image, run_job)

PAD = "x" * 90


def check_delivery(forge, job_id, lines):
    """The number of lines missing, repeated or altered in the forge's log."""
    want = re.compile(r"(\d+) " + PAD)
    seen = bytearray(lines + 1)
    bad = 0
    for line in forge.logs(job_id).lines:
        m = want.fullmatch(line)
        if not m:
            continue
        n = int(m.group(1))
        if 1 <= n <= lines:
            seen[n] = min(seen[n] + 1, 255)
        else:
            bad += 1
    missing = sum(1 for n in range(1, lines + 1) if seen[n] == 0)
    repeated = sum(c - 1 for c in seen[1:] if c > 1)
    return missing, repeated, bad


def timed_job(forge, repo, script, lines, timeout=3600):
    """Runs `script` through the idle runner and returns the seconds from
    hand-out to finish report; ends the benchmark unless the job succeeded
    with each of its `lines` delivered once."""
    forge.wait_for(lambda: forge.polls_in_flight() == 1, timeout=60)
    job_id, report, t = run_job(forge, repo, script, timeout=timeout)
    if report["status"] != "success":
        sys.exit(f"bench: job {job_id} ended {report}")
    missing, repeated, bad = check_delivery(forge, job_id, lines)
    if missing or repeated or bad:
        sys.exit(f"bench: job {job_id}: {missing} lines missing, {repeated} repeated, {bad} altered")
    return t["finished"] - t["dispatched"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--mb", type=int, default=200)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--bin", default=DEFAULT_BIN)
    args = ap.parse_args()
    require_image()
    print(machine())

    lines = args.mb * 1_000_000 // 100
    script = f"seq 1 {lines} | sed 's/$/ {PAD}/'"
    runner_times, hand_times = [], []
    with Forge(poll_hold=30.0) as forge:
        repo = forge.create_repo("bench/e2elog", {"README.md": "e2elog\n"})
        hand = ByHand(forge, repo)
        with RunnerProcess(args.bin, forge) as runner:
            scratch = runner.script_dir(script)
            for _ in range(args.runs):
                runner_times.append(timed_job(forge, repo, script, lines))
                start = time.monotonic()
                hand.docker_run(new_job_id(), scratch, stdout=subprocess.DEVNULL)
                hand_times.append(time.monotonic() - start)

    r, h = median(runner_times), median(hand_times)
    print(f"{args.mb} MB in {lines:,} lines; runs: {len(runner_times)} of each, alternating; medians")
    print(f"by hand, docker run > /dev/null:                       {h:.1f} s")
    print(f"through the runner, every line delivered exactly once: {r:.1f} s")
    print(f"speed ratio by hand / runner: {h / r:.2f} (goal >= 0.5)")


if __name__ == "__main__":
    main()
