#!/usr/bin/env python3
"""Ways to put a job's commit into an empty workspace, by hand against the
development forge: the wall time of each way, its git processes (from
git's trace2 events) and its requests to the forge (their arrival, from
the forge's records), alternating the ways round by round. Medians.

Every way ends with the same files checked out at the commit, HEAD
detached there; they differ in the history and refs the workspace's
repository holds, in the processes started and in the requests made.

    bench/run clone [--rounds 15] [--files 1] [--commits 1] [--only NAME,...]
"""

import argparse
import calendar
import collections
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from runnerbench import Forge, machine, median, ms  # noqa: E402


def git_env(forge, trace, extra):
    """The runner's clone environment (token as an extra header, no
    redirects, HTTP only) with `extra` configuration, plus trace2 events
    into `trace`."""
    config = [("http.followRedirects", "false"),
              ("http.extraHeader", "Authorization: Bearer " + forge.runner_token)] + extra
    env = dict(os.environ, GIT_TERMINAL_PROMPT="0", GIT_ALLOW_PROTOCOL="http:https",
               GIT_CONFIG_COUNT=str(len(config)), GIT_TRACE2_EVENT=trace)
    for i, (key, value) in enumerate(config):
        env[f"GIT_CONFIG_KEY_{i}"] = key
        env[f"GIT_CONFIG_VALUE_{i}"] = value
    return env


def clone_checkout(url, sha, ws, *extra):
    return [["clone", "--quiet", *extra, "--", url, ws],
            ["-C", ws, "checkout", "--quiet", "--detach", sha, "--"]]


# What the fetches get in git's configuration environment besides the
# clone's: protocol v2 (its fetch names a commit without listing the refs,
# and any commit of the repository may be asked for), and no maintenance
# process after the fetch.
FETCH_CONFIG = [("protocol.version", "2"), ("maintenance.auto", "false")]


def fetch_checkout(url, sha, ws, *extra, remote=False):
    """`git fetch` of the commit by name into a new repository; with
    `remote`, origin is set first as a clone sets it."""
    steps = [["init", "--quiet", ws]]
    if remote:
        steps.append(["-C", ws, "remote", "add", "--", "origin", url])
    steps.append(["-C", ws, "fetch", "--quiet", "--no-tags", *extra, "--", url, sha])
    steps.append(["-C", ws, "checkout", "--quiet", "--detach", sha, "--"])
    return steps


# name: (the git command lines, extra configuration)
WAYS = {
    "clone+checkout": (lambda u, s, w: clone_checkout(u, s, w), []),
    "clone -n+checkout": (lambda u, s, w: clone_checkout(u, s, w, "--no-checkout"), []),
    "init+fetch+checkout": (lambda u, s, w: fetch_checkout(u, s, w), FETCH_CONFIG),
    "init+fetch --depth 1+checkout": (lambda u, s, w: fetch_checkout(u, s, w, "--depth=1"), FETCH_CONFIG),
    "init+remote+fetch --depth 1+checkout":
        (lambda u, s, w: fetch_checkout(u, s, w, "--depth=1", remote=True), FETCH_CONFIG),
    "same, protocol v0": (lambda u, s, w: fetch_checkout(u, s, w, "--depth=1", remote=True),
                          [("protocol.version", "0"), ("maintenance.auto", "false")]),
    "same, maintenance on": (lambda u, s, w: fetch_checkout(u, s, w, "--depth=1", remote=True),
                             [("protocol.version", "2")]),
}


def processes(trace):
    """[(name, start, end)] of every git process that wrote trace2 events."""
    start, end, name = {}, {}, {}
    with open(trace) as f:
        for line in f:
            ev = json.loads(line)
            sid = ev.get("sid")
            t = ev.get("time")
            if not sid or not t:
                continue
            stamp = calendar.timegm(time.strptime(t[:19], "%Y-%m-%dT%H:%M:%S")) + float("0" + t[19:-1])
            if ev["event"] == "start":
                start[sid] = stamp
                argv = ev.get("argv", [])[1:]
                while argv and argv[0] in ("-C", "-c", "--shallow-file"):
                    argv = argv[2:]
                name[sid] = f"{'  ' * sid.count('/')}{' '.join(a for a in argv[:2] if '://' not in a)}"
            elif ev["event"] == "atexit":
                end[sid] = stamp
    return [(name[s], start[s], end.get(s, start[s])) for s in sorted(start, key=start.get)]


def run_way(forge, way, url, sha, tmp):
    ws = os.path.join(tmp, "ws")
    trace = os.path.join(tmp, "trace.json")
    steps, extra = WAYS[way]
    env = git_env(forge, trace, extra)
    seen = len(forge.requests(endpoint="git"))
    begin = time.time()
    for args in steps(url, sha, ws):
        r = subprocess.run(["git", *args], env=env, capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"bench: {way}: git {' '.join(args[:3])}: {r.stderr.strip()}")
    took = time.time() - begin
    head = subprocess.run(["git", "-C", ws, "rev-parse", "HEAD"], capture_output=True, text=True).stdout.strip()
    if head != sha:
        sys.exit(f"bench: {way} left HEAD at {head}, not {sha}")
    reqs = [(r.method, r.path.split("?")[0].rsplit("/", 1)[-1], r.time - begin)
            for r in forge.requests(endpoint="git")[seen:]]
    procs = [(n, s - begin, e - begin) for n, s, e in processes(trace)]
    shutil.rmtree(ws)
    os.unlink(trace)
    return took, reqs, procs


def make_repo(forge, files, commits):
    name = f"bench/clone-{files}-{commits}"
    tree = {f"src/file{i:04d}.c": f"/* {i} */\nint f{i}(void) {{ return {i}; }}\n" for i in range(files)}
    url, sha = forge.create_repo(name, tree)
    for c in range(1, commits):
        sha = forge.commit(name, {f"src/file{c % files:04d}.c": f"/* {c} */\nint g{c}(void);\n"},
                           message=f"change {c}")
    return url, sha


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=15, help="rounds of every way, after one warm-up")
    ap.add_argument("--files", type=int, default=1, help="files in the repository")
    ap.add_argument("--commits", type=int, default=1, help="commits in its history")
    ap.add_argument("--only", default="", help="comma-separated ways (default: all)")
    ap.add_argument("--bin", default="", help="unused (bench/run passes it)")
    args = ap.parse_args()
    ways = args.only.split(",") if args.only else list(WAYS)
    print(machine())
    print(f"git: {subprocess.run(['git', '--version'], capture_output=True, text=True).stdout.strip()}; "
          f"repository of {args.files} files, {args.commits} commits; {args.rounds} rounds after a warm-up")
    took = collections.defaultdict(list)
    proc_times = collections.defaultdict(lambda: collections.defaultdict(list))
    req_times = collections.defaultdict(lambda: collections.defaultdict(list))
    with Forge() as forge, tempfile.TemporaryDirectory(prefix="vantrel-clonebench-") as tmp:
        url, sha = make_repo(forge, args.files, args.commits)
        for i in range(args.rounds + 1):
            for way in ways:
                t, reqs, procs = run_way(forge, way, url, sha, tmp)
                if i == 0:
                    continue
                took[way].append(t)
                for k, (name, s, e) in enumerate(procs):
                    proc_times[way][(k, name)].append((s, e))
                for k, (method, what, at) in enumerate(reqs):
                    req_times[way][(k, method, what)].append(at)

    for way in ways:
        print(f"\n{way}: {ms(median(took[way]))}")
        for (k, name), spans in sorted(proc_times[way].items()):
            s = median([a for a, _ in spans])
            e = median([b for _, b in spans])
            print(f"  process {name:<44} start {ms(s):>7}  end {ms(e):>7}  ({ms(median([b - a for a, b in spans]))})")
        for (k, method, what), ats in sorted(req_times[way].items()):
            print(f"  request {method} {what:<39} at {ms(median(ats)):>7}")
    base = median(took[ways[0]])
    print("\nmedians against the first:")
    for way in ways:
        print(f"  {way:<36} {ms(median(took[way])):>7}  {median(took[way]) / base:.2f}x")


if __name__ == "__main__":
    main()
