#!/usr/bin/env python3
"""Pick-up: the time from a job being queued on the forge to its container
starting, with an idle runner whose one slot holds a long-poll open.

The container's start is the Docker daemon's "start" event of
vantrel-job-<id>. Each job's time is split into its steps: the forge
waking the held poll and handing the job out, the runner's work up to the
clone's first request to the forge, the clone, the checkout up to the
inputs request, and the rest up to the "start" event (the script, the
`docker run` client, Docker's create and start). The container's "create"
event is shown against the last clone request (negative would mean before
it). The reference is Docker's own floor:
`docker run` by hand, from its invocation to the same "start" event,
measured in the same run, alternating with the jobs; the figure to meet is
the pick-up's excess over it. Figures are medians.

    bench/run pickup [--jobs 15]
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from runnerbench import (DEFAULT_BIN, Forge, ByHand, RunnerProcess, container_events, machine, median,  # noqa: E402
                         ms, new_job_id, require_image, run_job)


def docker_floor(hand, repo_dir):
    """`docker run` by hand of a trivial script: invocation to "start"."""
    job_id = new_job_id()
    start = time.time()
    hand.docker_run(job_id, repo_dir)
    events = container_events(f"vantrel-byhand-{job_id}", start - 1, time.time() + 1)
    return events["start"] - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--jobs", type=int, default=15, help="jobs measured, after one warm-up")
    ap.add_argument("--bin", default=DEFAULT_BIN)
    args = ap.parse_args()
    require_image()
    print(machine())

    steps = {k: [] for k in ("hand-out", "to clone", "clone", "to inputs", "to start", "create", "total", "over")}
    floor = []
    with Forge(poll_hold=30.0) as forge:
        repo = forge.create_repo("bench/pickup", {"README.md": "pickup\n"})
        hand = ByHand(forge, repo)
        with RunnerProcess(args.bin, forge) as runner:
            scratch = runner.script_dir("true")
            for i in range(args.jobs + 1):
                forge.wait_for(lambda: forge.polls_in_flight() == 1, timeout=60)
                time.sleep(0.3)  # the runner is idle in its long-poll
                job_id, report, t = run_job(forge, repo, "true")
                if report["status"] != "success":
                    sys.exit(f"bench: job {job_id} ended {report}")
                ev = container_events(f"vantrel-job-{job_id}", t["queued"] - 1, t["finished"] + 1)
                git = [r.time for r in forge.requests(endpoint="git")
                       if t["dispatched"] <= r.time <= t["finished"]]
                inputs = [r.time for r in forge.requests(endpoint="inputs")
                          if t["dispatched"] <= r.time <= t["finished"]]
                floor_took = docker_floor(hand, scratch)
                if i == 0:
                    continue  # warm-up
                steps["hand-out"].append(t["dispatched"] - t["queued"])
                steps["to clone"].append(git[0] - t["dispatched"])
                steps["clone"].append(git[-1] - git[0])
                steps["to inputs"].append(inputs[0] - git[-1])
                steps["to start"].append(ev["start"] - inputs[0])
                steps["create"].append(ev["create"] - git[-1])
                steps["total"].append(ev["start"] - t["queued"])
                steps["over"].append(ev["start"] - t["queued"] - floor_took)
                floor.append(floor_took)

    print(f"jobs: {len(steps['total'])}; medians per step")
    labels = {
        "hand-out": "queued -> handed out (forge wakes the held poll)",
        "to clone": "handed out -> first git request",
        "clone": "first -> last git request (clone)",
        "to inputs": "last git request -> inputs request (checkout)",
        "to start": "inputs request -> container started",
        "create": "container created, from the last git request",
    }
    for key, label in labels.items():
        print(f"  {label:<52} {ms(median(steps[key]))}")
    print(f"reference: docker run by hand, invocation -> started: {ms(median(floor))}")
    print(f"pick-up, queued -> container started: {ms(median(steps['total']))}")
    print(f"pick-up over the floor (each job against the floor measured after it): "
          f"{ms(median(steps['over']))} (goal <= 50 ms)")


if __name__ == "__main__":
    main()
