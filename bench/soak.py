#!/usr/bin/env python3
"""Log delivery under load and outage (not part of the test suite).

Two scenarios against the development forge, each with one real busybox
job in Docker (image vantrel-test/busybox:latest, built by
tests/testimages/build):

  outage  The job prints a numbered line every 10 ms; the forge is stopped
          (connections refused) for --down seconds (600 by default) while it
          runs, then started again on the same port. Reports the lines lost
          (the goal is 0), the lines sent more than once, and the runner's
          peak resident memory.
  burst   The job prints --mb MB (200 by default) of numbered lines as fast
          as it can against a healthy forge. Reports the lines lost and the
          runner's peak resident memory (the goal is under 40 MB).

    bench/soak.py outage [--down 600] [--bin build/src/app/vantrel-runner]
    bench/soak.py burst [--mb 200] [--bin ...]
"""

import argparse
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "devforge"))

from devforge import Forge, job_payload  # noqa: E402
from procstat import peak_rss_kib  # noqa: E402

IMAGE = "vantrel-test/busybox:latest"




class Watch:
    """Samples the runner's peak resident memory until stopped (VmHWM is
    gone once the process has been reaped)."""

    def __init__(self, pid):
        self.pid, self.peak = pid, 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(0.2):
            try:
                self.peak = max(self.peak, peak_rss_kib(self.pid))
            except OSError:
                return

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.peak


def start_runner(binary, forge, work):
    config = os.path.join(work, "config.yml")
    with open(config, "w") as f:
        f.write(f"url: {forge.url}\ntoken: {forge.runner_token}\nwork_dir: {work}\nui_listen: \"off\"\n")
    with open(os.path.join(work, "settings.json"), "w") as f:
        json.dump({"concurrency": 1}, f)
    log = open(os.path.join(work, "service.log"), "w")
    return subprocess.Popen([binary, "run", "--once", "--config", config], stderr=log)


def count_lines(forge, job_id, pattern, expected):
    rx = re.compile(pattern)
    seen = {}
    for line in forge.logs(job_id).lines:
        m = rx.fullmatch(line)
        if m:
            n = int(m.group(1))
            seen[n] = seen.get(n, 0) + 1
    lost = sum(1 for n in range(1, expected + 1) if n not in seen)
    repeated = sum(c - 1 for c in seen.values())
    return lost, repeated


def run(binary, script, pattern, expected, outage=None):
    job_id = random.randint(10_000_000, 99_999_999)
    with Forge(poll_hold=30.0) as forge, tempfile.TemporaryDirectory() as work:
        url, sha = forge.create_repo("soak", {"README.md": "soak\n"})
        forge.enqueue_job(job_payload(job_id, script=script, image=IMAGE, clone_url=url, sha=sha))
        proc = start_runner(binary, forge, work)
        watch = Watch(proc.pid)
        started = time.monotonic()
        try:
            if outage:
                first, down = outage
                forge.wait_for(lambda: len(forge.logs(job_id).lines) >= first, timeout=120)
                forge.stop()
                print(f"forge down for {down} s", flush=True)
                time.sleep(down)
                forge.start()
                print("forge back", flush=True)
            report = forge.wait_finished(job_id, timeout=outage[1] + 1200 if outage else 1800)
            proc.wait(120)
        finally:
            peak = watch.stop()
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            subprocess.run(["docker", "rm", "-f", f"vantrel-job-{job_id}"], capture_output=True)
        lost, repeated = count_lines(forge, job_id, pattern, expected)
        return {"status": report["status"], "seconds": round(time.monotonic() - started, 1),
                "lines": expected, "lost": lost, "sent twice": repeated,
                "peak rss MiB": round(peak / 1024, 1)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=("outage", "burst"))
    ap.add_argument("--down", type=int, default=600, help="seconds the forge is down (outage)")
    ap.add_argument("--mb", type=int, default=200, help="megabytes the job prints (burst)")
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "src", "app", "vantrel-runner"))
    args = ap.parse_args()
    if args.scenario == "outage":
        # A line every 10 ms for the outage plus a minute on each side.
        lines = (args.down + 120) * 100
        script = f"i=1; while [ $i -le {lines} ]; do echo \"soak $i\"; i=$((i+1)); usleep 10000; done"
        result = run(args.bin, script, r"soak (\d+)", lines, outage=(60 * 100 // 4, args.down))
    else:
        pad = "x" * 90
        lines = args.mb * 1_000_000 // 100
        script = f"seq 1 {lines} | sed 's/$/ {pad}/'"
        result = run(args.bin, script, r"(\d+) x+", lines)
    print(json.dumps(dict(scenario=args.scenario, **result)))


if __name__ == "__main__":
    main()
