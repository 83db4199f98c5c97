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

With --baseline-bin (or --baseline-rev, built here) a second runner of
that build waits beside the first, each on a forge of its own, and the
jobs alternate between the two, each followed by its floor.

With --trace-git every git process of each job is timed from git's own
trace2 events (which cost git a little time of their own); with
--trace-docker every Docker client invocation, through a wrapper script
that logs them (a shell start more each).

    bench/run pickup [--jobs 15] [--baseline-rev REV | --baseline-bin PATH]
                     [--trace-git] [--trace-docker]
"""

import argparse
import collections
import contextlib
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from clone import processes  # noqa: E402
from runnerbench import (DEFAULT_BIN, Forge, ByHand, RunnerProcess, build_baseline,  # noqa: E402
                         container_events, machine, median, ms, new_job_id, require_image,
                         run_job)

HEX_ID = re.compile(r"^[0-9a-f]{12,64}$")
STEPS = ("hand-out", "to clone", "clone", "to inputs", "workspace", "to start", "create", "total", "over")
LABELS = {
    "hand-out": "queued -> handed out (forge wakes the held poll)",
    "to clone": "handed out -> first git request",
    "clone": "first -> last git request (clone)",
    "to inputs": "last git request -> inputs request (checkout)",
    "workspace": "handed out -> inputs request (the workspace)",
    "to start": "inputs request -> container started",
    "create": "container created, from the last git request",
    "floor": "reference: docker run by hand, invocation -> started",
    "total": "pick-up, queued -> container started",
    "over": "pick-up over the floor (each job against its own)",
}


def docker_floor(hand, repo_dir):
    """`docker run` by hand of a trivial script: invocation to "start"."""
    job_id = new_job_id()
    start = time.time()
    hand.docker_run(job_id, repo_dir)
    events = container_events(f"vantrel-byhand-{job_id}", start - 1, time.time() + 1)
    return events["start"] - start


def docker_wrapper(tmp, log):
    """A Docker client that appends "<start> <end> <first two arguments>"
    of every invocation to `log` (a shell and two `date` calls more each)."""
    path = os.path.join(tmp, "docker")
    real = shutil.which("docker")
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\ns=$(date +%s.%N)\n"{real}" "$@"\nrc=$?\n'
                f'echo "$s $(date +%s.%N) $1 $2" >>"{log}"\nexit $rc\n')
    os.chmod(path, 0o755)
    return path


def keep_spans(into, spans, origin):
    """Adds each (name, start, end) of one job to `into`, keyed by the name
    and its count so far (some run side by side), times from `origin`."""
    seen = collections.Counter()
    for name, start, end in spans:
        seen[name] += 1
        into[(name, seen[name])].append((start - origin, end - origin))


class Build:
    """One runner build, idle on a forge of its own, and its figures."""

    def __init__(self, stack, name, binary, trace_git, trace_docker):
        self.name = name
        self.forge = stack.enter_context(Forge(poll_hold=30.0))
        self.repo = self.forge.create_repo("bench/pickup", {"README.md": "pickup\n"})
        self.hand = ByHand(self.forge, self.repo)
        self.trace = None
        env = None
        if trace_git:
            self.trace = stack.enter_context(tempfile.NamedTemporaryFile(prefix="vantrel-pickup-trace-")).name
            env = dict(os.environ, GIT_TRACE2_EVENT=self.trace)
        extra = ""
        self.docker_log = None
        if trace_docker:
            tmp = stack.enter_context(tempfile.TemporaryDirectory(prefix="vantrel-pickup-docker-"))
            self.docker_log = os.path.join(tmp, "log")
            extra = f"docker: {docker_wrapper(tmp, self.docker_log)}\n"
        self.runner = stack.enter_context(RunnerProcess(binary, self.forge, env=env, extra_config=extra))
        self.scratch = self.runner.script_dir("true")
        self.steps = {k: [] for k in STEPS + ("floor",)}
        # (git process, n-th of its name) -> [(start, end)] from the hand-out, for --trace-git
        self.git = collections.defaultdict(list)
        # the same of the Docker client's invocations, for --trace-docker
        self.docker = collections.defaultdict(list)

    def one_job(self, keep):
        forge = self.forge
        forge.wait_for(lambda: forge.polls_in_flight() == 1, timeout=60)
        time.sleep(0.3)  # the runner is idle in its long-poll
        if self.docker_log:
            open(self.docker_log, "w").close()
        job_id, report, t = run_job(forge, self.repo, "true")
        if report["status"] != "success":
            sys.exit(f"bench: {self.name}: job {job_id} ended {report}")
        ev = container_events(f"vantrel-job-{job_id}", t["queued"] - 1, t["finished"] + 1)
        git = [r.time for r in forge.requests(endpoint="git") if t["dispatched"] <= r.time <= t["finished"]]
        inputs = [r.time for r in forge.requests(endpoint="inputs") if t["dispatched"] <= r.time <= t["finished"]]
        floor = docker_floor(self.hand, self.scratch)
        if not keep:
            return  # warm-up
        figures = {
            "hand-out": t["dispatched"] - t["queued"],
            "to clone": git[0] - t["dispatched"],
            "clone": git[-1] - git[0],
            "to inputs": inputs[0] - git[-1],
            "workspace": inputs[0] - t["dispatched"],
            "to start": ev["start"] - inputs[0],
            "create": ev["create"] - git[-1],
            "total": ev["start"] - t["queued"],
            "over": ev["start"] - t["queued"] - floor,
            "floor": floor,
        }
        for key, value in figures.items():
            self.steps[key].append(value)
        if self.trace:
            spans = [p for p in processes(self.trace) if t["dispatched"] <= p[1] <= t["finished"]]
            keep_spans(self.git, spans, t["dispatched"])
        if self.docker_log:
            with open(self.docker_log) as f:
                spans = [(" ".join(a if not HEX_ID.match(a) else "<id>" for a in w[2:4]), float(w[0]), float(w[1]))
                         for w in map(str.split, f)]
            keep_spans(self.docker, sorted(spans, key=lambda p: p[1]), t["dispatched"])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--jobs", type=int, default=15, help="jobs measured per build, after one warm-up")
    ap.add_argument("--bin", default=DEFAULT_BIN)
    ap.add_argument("--baseline-bin", default="")
    ap.add_argument("--baseline-rev", default="", help="a git revision to build and measure as the baseline")
    ap.add_argument("--trace-git", action="store_true",
                    help="also time every git process of a job (git's trace2 events, from the hand-out)")
    ap.add_argument("--trace-docker", action="store_true",
                    help="also time every Docker client invocation of a job (through a logging wrapper)")
    args = ap.parse_args()
    require_image()
    baseline = args.baseline_bin or (build_baseline(args.baseline_rev) if args.baseline_rev else "")
    print(machine())

    with contextlib.ExitStack() as stack:
        builds = []
        if baseline:
            builds.append(Build(stack, f"baseline {args.baseline_rev or 'build'}", baseline, args.trace_git,
                                args.trace_docker))
        builds.append(Build(stack, "this tree", args.bin, args.trace_git, args.trace_docker))
        for i in range(args.jobs + 1):
            for b in builds:
                b.one_job(keep=i > 0)
    print(machine().replace("at start", "at the end"))

    print(f"jobs: {args.jobs} per build{', alternating' if baseline else ''}; medians per step")
    print(f"  {'':<52}" + "".join(f"{b.name:>18}" for b in builds))
    for key, label in LABELS.items():
        print(f"  {label:<52}" + "".join(f"{ms(median(b.steps[key])):>18}" for b in builds))
    for b in builds:
        for what, table in (("git processes", b.git), ("Docker client invocations", b.docker)):
            if table:
                print(f"{b.name}: {what}, medians from the hand-out")
            for (name, _), spans in sorted(table.items(), key=lambda kv: median([s for s, _ in kv[1]])):
                print(f"  {name:<50} start {ms(median([s for s, _ in spans])):>7}  "
                      f"end {ms(median([e for _, e in spans])):>7}  ({ms(median([e - s for s, e in spans]))})")
    for b in builds:
        print(f"{b.name}: pick-up over the floor {ms(median(b.steps['over']))} (goal <= 50 ms); "
              f"min {ms(min(b.steps['over']))}, max {ms(max(b.steps['over']))}")
    if baseline:
        old, new = builds[0].steps["over"], builds[1].steps["over"]
        print(f"this tree against the baseline, over the floor: {ms(median(new) - median(old))} "
              f"(round by round: median {ms(median([n - o for n, o in zip(new, old)]))})")
        old, new = builds[0].steps["workspace"], builds[1].steps["workspace"]
        print(f"this tree against the baseline, the workspace (hand-out to inputs request): "
              f"{ms(median(new) - median(old))} ({ms(median(new))} against {ms(median(old))})")


if __name__ == "__main__":
    main()
