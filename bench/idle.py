#!/usr/bin/env python3
"""Idle cost of the run service.

Starts `vantrel-runner run` against the development forge, which holds
every job request open, once with concurrency 1 (the baseline) and once
with concurrency 64, and reports the CPU seconds and peak resident memory
each used over the measuring window (60 s by default), with the ratio of
64 slots to one. The goals for 64 slots: under 0.1 CPU seconds a minute
and under 12 MB peak resident memory. What is resident at the end of the
64-slot window is broken down from /proc/<pid>/smaps_rollup: memory of
its own (heap, thread stacks) against pages of the program and its shared
libraries.

    bench/idle.py [--seconds 60] [--bin build/src/app/vantrel-runner]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "devforge"))

from devforge import Forge  # noqa: E402
from procstat import TICKS, cpu_seconds, peak_rss_kib  # noqa: E402


def measure(binary, concurrency, seconds):
    with Forge(poll_hold=3600.0) as forge, tempfile.TemporaryDirectory() as work:
        config = os.path.join(work, "config.yml")
        with open(config, "w") as f:
            f.write(f"url: {forge.url}\ntoken: {forge.runner_token}\nwork_dir: {work}\nui_listen: \"off\"\n")
        with open(os.path.join(work, "settings.json"), "w") as f:
            json.dump({"concurrency": concurrency}, f)
        proc = subprocess.Popen([binary, "run", "--config", config], stderr=subprocess.DEVNULL)
        try:
            forge.wait_for(lambda: forge.polls_in_flight() == min(concurrency, 64), timeout=30)
            start = cpu_seconds(proc.pid)
            time.sleep(seconds)
            used = cpu_seconds(proc.pid) - start
            rss = peak_rss_kib(proc.pid)
            rollup = smaps_rollup(proc.pid)
        finally:
            proc.terminate()
            proc.wait(30)
        return used, rss, rollup


def smaps_rollup(pid):
    """{field: KiB} of /proc/<pid>/smaps_rollup."""
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[2] == "kB":
                fields[parts[0].rstrip(":")] = int(parts[1])
    return fields


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "src", "app", "vantrel-runner"))
    args = parser.parse_args()

    base_cpu, base_rss, _ = measure(args.bin, 1, args.seconds)
    cpu, rss, rollup = measure(args.bin, 64, args.seconds)
    print(f"machine: {os.cpu_count()} cores; load average {os.getloadavg()[0]:.2f} at the end")
    print(f"window: {args.seconds:.0f} s, every job request held open by the forge")
    print(f"baseline, 1 slot polling:  cpu {base_cpu:.3f} s  peak rss {base_rss / 1024:.1f} MiB")
    print(f"64 slots polling:          cpu {cpu:.3f} s  peak rss {rss / 1024:.1f} MiB")
    anon = rollup.get("Anonymous", 0)
    print(f"  resident at the end: {rollup.get('Rss', 0) / 1024:.1f} MiB = own (heap, stacks) "
          f"{anon / 1024:.1f} MiB + program and libraries {(rollup.get('Rss', 0) - anon) / 1024:.1f} MiB")
    per_min = 60 * cpu / args.seconds
    print(f"64 slots against the goals: cpu {per_min:.3f} s/min (goal < 0.1), "
          f"peak rss {rss * 1024 / 1e6:.1f} MB (goal < 12 MB)")
    tick = 1 / TICKS
    print(f"cpu ratio 64/1: {max(cpu, tick) / max(base_cpu, tick):.2f}  "
          f"(cpu share over the window: {100 * cpu / args.seconds:.3f} %)")
    print(f"rss ratio 64/1: {rss / max(base_rss, 1):.2f}")


if __name__ == "__main__":
    main()
