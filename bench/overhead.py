#!/usr/bin/env python3
"""Per-job overhead: a trivial job (`true`) through the runner against the
same clone, checkout and `docker run --rm` done by hand.

The runner's time runs from the forge handing the job out to the forge
receiving its finish report; the baseline's from the start of the clone to
the end of `docker run`. Runs alternate between the two (after one warm-up
of each), so that load from elsewhere on a shared machine falls on both
alike; the figures are medians and the ratio is runner / by hand.

    bench/run overhead [--jobs 15] [--user NAME]
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from runnerbench import (DEFAULT_BIN, Forge, ByHand, RunnerProcess, machine, print_medians,  # noqa: E402
                         require_image, run_job)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--jobs", type=int, default=15, help="jobs of each kind, after one warm-up")
    ap.add_argument("--bin", default=DEFAULT_BIN)
    ap.add_argument("--script", default="true", help="the job's script (the same by hand)")
    ap.add_argument("--user", default="", help="run the runner as this user (in the docker group), not root")
    args = ap.parse_args()
    require_image()
    print(machine())

    runner_times, hand_times = [], []
    with Forge(poll_hold=30.0) as forge:
        repo = forge.create_repo("bench/overhead", {"README.md": "overhead\n"})
        hand = ByHand(forge, repo)
        with RunnerProcess(args.bin, forge, user=args.user or None) as runner:
            forge.wait_for(lambda: forge.polls_in_flight() == 1, timeout=30)
            for i in range(args.jobs + 1):
                job_id, report, times = run_job(forge, repo, args.script)
                if report["status"] != "success":
                    sys.exit(f"bench: job {job_id} ended {report}")
                took = hand.run(args.script)
                if i == 0:
                    continue  # warm-up: page cache, Docker's image and layer caches
                runner_times.append(times["finished"] - times["dispatched"])
                hand_times.append(took)
                # The runner is back to polling before the next job is queued.
                forge.wait_for(lambda: forge.polls_in_flight() == 1, timeout=60)

    print_medians("jobs", "by hand (clone, checkout, docker run --rm)", hand_times, runner_times,
                  "overhead ratio", "1.15")


if __name__ == "__main__":
    main()
