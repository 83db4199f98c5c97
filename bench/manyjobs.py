#!/usr/bin/env python3
"""Many jobs: the runner's resident memory, peak memory, open descriptors
and threads after --jobs (1,000 by default) trivial jobs in a row, against
the same after the first 10. Both are taken with the runner idle again in
its long-poll. The goal is flat: no growth beyond noise.

    bench/run manyjobs [--jobs 1000]
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from procstat import peak_rss_kib  # noqa: E402
from runnerbench import DEFAULT_BIN, Forge, IMAGE, RunnerProcess, job_payload, machine, new_job_id, require_image  # noqa: E402


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def snapshot(pid):
    return {"rss KiB": status_kib(pid, "VmRSS"), "peak rss KiB": peak_rss_kib(pid),
            "fds": len(os.listdir(f"/proc/{pid}/fd")), "threads": status_kib(pid, "Threads")}


def run_batch(forge, repo, count, timeout):
    url, sha = repo
    ids = [new_job_id() for _ in range(count)]
    for job_id in ids:
        forge.enqueue_job(job_payload(job_id, script="true", image=IMAGE, clone_url=url, sha=sha))
    # One slot takes them in order: the last one finished means all did.
    forge.wait_for(lambda: forge.job_state(ids[-1]) == "finished" and
                   forge.polls_in_flight() == 1, timeout=timeout)
    failed = [i for i in ids if (forge.finish(i) or {}).get("status") != "success"]
    if failed:
        sys.exit(f"bench: {len(failed)} jobs did not succeed, e.g. {failed[0]}: {forge.finish(failed[0])}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--jobs", type=int, default=1000)
    ap.add_argument("--bin", default=DEFAULT_BIN)
    args = ap.parse_args()
    require_image()
    print(machine())

    with Forge(poll_hold=30.0) as forge:
        repo = forge.create_repo("bench/manyjobs", {"README.md": "manyjobs\n"})
        with RunnerProcess(args.bin, forge) as runner:
            forge.wait_for(lambda: forge.polls_in_flight() == 1, timeout=30)
            started = time.monotonic()
            run_batch(forge, repo, 10, timeout=600)
            time.sleep(1)
            after10 = snapshot(runner.pid)
            run_batch(forge, repo, args.jobs - 10, timeout=args.jobs * 30)
            time.sleep(1)
            after = snapshot(runner.pid)
            took = time.monotonic() - started

    print(f"jobs: {args.jobs} in a row in {took:.0f} s ({took / args.jobs:.2f} s a job)")
    print(f"{'':<14}{'after 10':>12}{f'after {args.jobs}':>14}{'ratio':>8}")
    for key in after10:
        print(f"{key:<14}{after10[key]:>12}{after[key]:>14}{after[key] / max(after10[key], 1):>8.2f}")
    worst = max(after[k] / max(after10[k], 1) for k in after10)
    print(f"growth ratio after {args.jobs} / after 10, largest of the four: {worst:.2f} (goal: flat, ~1.00)")


if __name__ == "__main__":
    main()
