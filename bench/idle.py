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

Then the cost of an operator's open console: the console listening
beside N slots (64 by default, as above; --console-slots), once without a
browser (the baseline) and once with one
headless Chromium tab signed in on the overview, whose live updates poll
/api/overview. The runner's CPU seconds a minute with the tab, and the
ratio to the baseline; the goal is under 0.1 CPU s/min. Needs Chromium,
chromedriver and python3-selenium; skipped without them.

    bench/idle.py [--seconds 60] [--bin build/src/app/vantrel-runner] [--only slots|console]
                  [--console-slots 64]
"""

import argparse
import contextlib
import json
import os
import shutil
import socket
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


SETTLE_SECONDS = 15


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def overview_tab(port, token):
    """One headless Chromium tab signed in to the console on the overview."""
    from selenium import webdriver
    from selenium.webdriver.common.by import By
    profile = tempfile.mkdtemp(prefix="vantrel-bench-chromium-")
    opts = webdriver.ChromeOptions()
    opts.binary_location = shutil.which("chromium") or shutil.which("chromium-browser")
    for arg in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
                "--window-size=1280,900", f"--user-data-dir={profile}"):
        opts.add_argument(arg)
    from selenium.webdriver.chrome.service import Service
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=opts)
    try:
        base = f"http://127.0.0.1:{port}"
        driver.get(base + "/login")
        driver.find_element(By.NAME, "token").send_keys(token)
        driver.find_element(By.CSS_SELECTOR, "form[action='/login'] button").click()
        deadline = time.monotonic() + 15
        while driver.current_url != base + "/" or not driver.find_elements(By.CSS_SELECTOR, "[data-live]"):
            if time.monotonic() > deadline:
                raise RuntimeError("could not sign in to the console")
            time.sleep(0.2)
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def measure_console(binary, seconds, tab, slots):
    """CPU seconds of a runner with `slots` slots and its console over the
    window, with or without an overview tab open; and the overview requests
    the tab made."""
    with Forge(poll_hold=3600.0) as forge, tempfile.TemporaryDirectory() as work:
        port = free_port()
        config = os.path.join(work, "config.yml")
        with open(config, "w") as f:
            f.write(f"url: {forge.url}\ntoken: {forge.runner_token}\nwork_dir: {work}\n"
                    f"ui_listen: \"127.0.0.1:{port}\"\n")
        with open(os.path.join(work, "settings.json"), "w") as f:
            json.dump({"concurrency": slots}, f)
        proc = subprocess.Popen([binary, "run", "--config", config], stderr=subprocess.DEVNULL)
        try:
            forge.wait_for(lambda: forge.polls_in_flight() == min(slots, 64), timeout=30)
            with open(os.path.join(work, "ui-token")) as f:
                token = f.read().strip()
            with overview_tab(port, token) if tab else contextlib.nullcontext() as driver:
                # The runner's start-up work (clean-up, the engine's probe)
                # outlasts the first poll; the window begins once it is done.
                time.sleep(SETTLE_SECONDS)
                start = cpu_seconds(proc.pid)
                time.sleep(seconds)
                used = cpu_seconds(proc.pid) - start
                polls = driver.execute_script(
                    "return performance.getEntriesByType('resource').filter(function (e) {"
                    " return e.name.indexOf('/api/overview') >= 0; }).length") if driver else 0
        finally:
            proc.terminate()
            proc.wait(30)
        return used, polls


def console_figures(binary, seconds, slots):
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("console tab: skipped (python3-selenium is not installed)")
        return
    if not (shutil.which("chromium") or shutil.which("chromium-browser")) or not shutil.which("chromedriver"):
        print("console tab: skipped (chromium or chromedriver is not installed)")
        return
    base, _ = measure_console(binary, seconds, tab=False, slots=slots)
    cpu, polls = measure_console(binary, seconds, tab=True, slots=slots)
    tick = 1 / TICKS
    print(f"console beside {slots} slots, no tab (baseline): cpu {base:.3f} s = {60 * base / seconds:.3f} s/min")
    print(f"console beside {slots} slots, one overview tab:  cpu {cpu:.3f} s = {60 * cpu / seconds:.3f} s/min "
          f"(goal < 0.1), {polls} live updates")
    print(f"the tab's own share: {60 * (cpu - base) / seconds:+.3f} s/min "
          f"({1000 * (cpu - base) / max(polls, 1):+.2f} ms a live update)")
    print(f"cpu ratio tab/no tab: {max(cpu, tick) / max(base, tick):.2f}")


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
    parser.add_argument("--only", choices=("slots", "console"))
    parser.add_argument("--console-slots", type=int, default=64)
    args = parser.parse_args()
    print(f"machine: {os.cpu_count()} cores; window: {args.seconds:.0f} s")
    if args.only != "console":
        slot_figures(args)
    if args.only != "slots":
        console_figures(args.bin, args.seconds, args.console_slots)


def slot_figures(args):
    base_cpu, base_rss, _ = measure(args.bin, 1, args.seconds)
    cpu, rss, rollup = measure(args.bin, 64, args.seconds)
    print(f"load average {os.getloadavg()[0]:.2f} at the end; every job request held open by the forge")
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
