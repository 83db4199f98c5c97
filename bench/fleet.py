#!/usr/bin/env python3
"""A fleet against one forge: N runner processes with 64 slots each
against the development forge on loopback, what they cost the forge when
idle, during and after a 30 s outage, and how fast they take a burst of
jobs.

Each figure is measured for the runner built from this tree and, with
--baseline-bin (or --baseline-rev, built here), for another build in the
same run, one fleet after the other against a fresh forge.

    bench/run fleet [--runners 20] [--baseline-rev REV | --baseline-bin PATH]

Phases, per build:
  steady   every slot holds a long-poll; requests per second and open
           connections per runner over --steady seconds;
  outage   the forge stops (connections refused) for --outage seconds: the
           failed polls per second, from the runners' own WARN "poll" lines;
  return   the forge listens again: requests in each of the first 10
           seconds, and the time until every slot holds a long-poll again;
  burst    runners x 64 jobs queued at once (each fails at its clone, so
           that the machine runs no containers): the time until all are
           handed out, and the fewest and most jobs any runner took.
"""

import argparse
import collections
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from runnerbench import DEFAULT_BIN, Forge, build_baseline, job_payload, machine  # noqa: E402

SLOTS = 64
WARN_POLL = re.compile(r'^time=(\S+) level=WARN msg=poll ')


class Fleet:
    """N `vantrel-runner run` processes, each with its own data directory
    and 64 slots, against one forge."""

    def __init__(self, binary, forge, runners):
        self._dir = tempfile.TemporaryDirectory(prefix="vantrel-fleet-")
        self.logs = []
        self.procs = []
        for i in range(runners):
            work = os.path.join(self._dir.name, f"r{i}")
            os.makedirs(work)
            with open(os.path.join(work, "config.yml"), "w") as f:
                f.write(f"url: {forge.url}\ntoken: {forge.runner_token}\nwork_dir: {work}\nui_listen: \"off\"\n")
            with open(os.path.join(work, "settings.json"), "w") as f:
                json.dump({"concurrency": SLOTS, "name": f"fleet-{i}"}, f)
            log = os.path.join(work, "service.log")
            self.logs.append(log)
            with open(log, "w") as out:
                self.procs.append(subprocess.Popen([binary, "run", "--config", os.path.join(work, "config.yml")],
                                                   stderr=out, stdout=subprocess.DEVNULL,
                                                   env={"PATH": os.environ["PATH"], "TZ": "UTC"}))

    def poll_warnings(self, since, until):
        """Per runner, the wall times of its failed polls in [since, until)."""
        out = []
        for log in self.logs:
            times = []
            with open(log, errors="replace") as f:
                for line in f:
                    m = WARN_POLL.match(line)
                    if m:
                        t = datetime.datetime.strptime(m.group(1), "%Y-%m-%dT%H:%M:%S.%fZ")
                        t = t.replace(tzinfo=datetime.timezone.utc).timestamp()
                        if since <= t < until:
                            times.append(t)
            out.append(times)
        return out

    def stop(self):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            try:
                p.wait(60)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self._dir.cleanup()


def per_second(times, start, seconds):
    counts = collections.Counter(int(t - start) for t in times if start <= t < start + seconds)
    return [counts.get(s, 0) for s in range(seconds)]


def wait_all_polling(forge, slots, limit):
    """Seconds until `slots` long-polls are held at once (None: not within
    `limit`)."""
    start = time.monotonic()
    while time.monotonic() - start < limit:
        if forge.polls_in_flight() >= slots:
            return time.monotonic() - start
        time.sleep(0.05)
    return None


def measure(binary, runners, steady_s, outage_s):
    slots = runners * SLOTS
    r = {}
    with Forge(poll_hold=30.0) as forge:
        fleet = Fleet(binary, forge, runners)
        try:
            if wait_all_polling(forge, slots, 120) is None:
                sys.exit(f"bench: the fleet never held {slots} long-polls ({forge.polls_in_flight()})")
            # Steady: long-polls end after 30 s with 204 and are made again.
            t0 = time.time()
            time.sleep(steady_s)
            reqs = [q for q in forge.requests() if t0 <= q.time < t0 + steady_s]
            r["steady_rps"] = len(reqs) / steady_s
            r["steady_rps_runner"] = r["steady_rps"] / runners
            r["open_per_runner"] = forge.polls_in_flight() / runners

            # Outage: the forge is gone, every connection refused.
            down = time.time()
            forge.stop()
            time.sleep(outage_s)
            forge.start()
            up = time.time()
            per_runner = fleet.poll_warnings(down, up)
            warned = [t for ts in per_runner for t in ts]
            during = per_second(warned, down, int(up - down))
            r["outage_peak"] = max(during) if during else 0
            # The stop answers every held poll at once and a slot polls
            # again at once after an answer, so every slot's first failure
            # comes in the same moment. The retries are what follows: each
            # runner's failures after its first 64.
            retries = [t for ts in per_runner for t in sorted(ts)[SLOTS:]]
            r["retry_peak"] = max(per_second(retries, down, int(up - down)) or [0])
            r["outage_total"] = len(warned)

            back = wait_all_polling(forge, slots, 90)
            r["all_polling_after"] = back
            time.sleep(max(0.0, 10.5 - (time.time() - up)))
            after = per_second([q.time for q in forge.requests(endpoint="request")], up, 10)
            r["return_peak"] = max(after)
            r["return_first10"] = after

            # Burst: a job for every slot at once, each failing at its clone.
            ids = list(range(1, slots + 1))
            queued = time.time()
            for job_id in ids:
                forge.enqueue_job(job_payload(job_id, script="true", image="vantrel-test/busybox:latest",
                                              clone_url="http://127.0.0.1:1/none.git", sha="0" * 40))
            forge.wait_for(lambda: forge.queued() == 0, timeout=600)
            r["burst_pickup"] = max(forge.job_times(i).get("dispatched", queued) for i in ids) - queued
            forge.wait_for(lambda: all(forge.finish(i) for i in ids), timeout=600)
            took = collections.Counter()
            for i, log in enumerate(fleet.logs):
                with open(log, errors="replace") as f:
                    took[i] = sum(1 for line in f if ' msg=job id=' in line)
            r["burst_min_runner"] = min(took.values())
            r["burst_max_runner"] = max(took.values())
        finally:
            fleet.stop()
    return r


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runners", type=int, default=20)
    ap.add_argument("--steady", type=int, default=35, help="seconds of steady state measured")
    ap.add_argument("--outage", type=int, default=30, help="seconds the forge is down")
    ap.add_argument("--bin", default=DEFAULT_BIN)
    ap.add_argument("--baseline-bin", default="")
    ap.add_argument("--baseline-rev", default="", help="a git revision to build and measure as the baseline")
    args = ap.parse_args()
    print(machine())
    builds = [("this tree", args.bin)]
    baseline = args.baseline_bin or (build_baseline(args.baseline_rev) if args.baseline_rev else "")
    if baseline:
        builds.insert(0, (f"baseline {args.baseline_rev or baseline}", baseline))
    slots = args.runners * SLOTS
    results = [(name, measure(path, args.runners, args.steady, args.outage)) for name, path in builds]

    print(f"fleet: {args.runners} runners x {SLOTS} slots = {slots} slots; outage {args.outage} s")
    rows = [
        ("steady requests/s, whole fleet", "steady_rps", "{:.1f}"),
        ("steady requests/s per runner", "steady_rps_runner", "{:.2f}"),
        ("open long-polls per runner", "open_per_runner", "{:.1f}"),
        ("failed polls, whole outage", "outage_total", "{}"),
        ("peak failed polls in 1 s, outage", "outage_peak", "{}"),
        ("  the same, retries only (no slot's first)", "retry_peak", "{}"),
        ("peak requests in 1 s, first 10 s back", "return_peak", "{}"),
        ("s until every slot polls again", "all_polling_after", "{:.1f}"),
        ("s until a burst of one job per slot is out", "burst_pickup", "{:.1f}"),
        ("fewest / most burst jobs one runner took", None, None),
    ]
    print(f"{'':44}" + "".join(f"{name:>22}" for name, _ in results))
    for label, key, fmt in rows:
        if key is None:
            cells = [f"{r['burst_min_runner']} / {r['burst_max_runner']}" for _, r in results]
        else:
            cells = ["—" if r[key] is None else fmt.format(r[key]) for _, r in results]
        print(f"{label:44}" + "".join(f"{c:>22}" for c in cells))
    for name, r in results:
        print(f"{name}: outage peak = {r['outage_peak'] / slots:.0%} of the slots in one second "
              f"(retries {r['retry_peak'] / slots:.0%}); "
              f"return peak = {r['return_peak'] / max(r['steady_rps'], 1e-9):.1f} x the steady rate; "
              f"first 10 s back {r['return_first10']}")
    if len(results) == 2:
        b, n = results[0][1], results[1][1]
        print(f"ratio this tree / baseline: outage peak {n['outage_peak'] / max(b['outage_peak'], 1):.2f}, "
              f"retry peak {n['retry_peak'] / max(b['retry_peak'], 1):.2f}, "
              f"return peak {n['return_peak'] / max(b['return_peak'], 1):.2f}")


if __name__ == "__main__":
    main()
