#!/usr/bin/env python3
"""Docker against rootless Podman: the same jobs through the runner on
each, side by side.

Three jobs: a trivial one (`true`), one with a service container (a
busybox web server the job fetches a page from, by its alias) and one that
reaches its time limit (2 s). On Docker the runner runs as root; on Podman
as the user scripts/podman-user prepares, with `docker: podman`. Each
kind of job runs on each backend in turn (after one warm-up of each), so
that load from elsewhere falls on both alike; the figures are medians of
the time from the forge handing the job out to the forge receiving its
finish report, and the ratio is Podman / Docker.

    bench/run backends [--jobs 5] [--podman-user vantrel-podman]
"""

import argparse
import os
import pwd
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from runnerbench import (DEFAULT_BIN, IMAGE, Forge, RunnerProcess, machine, median, ms,  # noqa: E402
                         new_job_id, require_image)
from devforge import job_payload, service  # noqa: E402

WEB = service(IMAGE, alias="svc", entrypoint=["sh", "-c"],
              command=["mkdir /www && echo served > /www/index.html && exec httpd -f -p 80 -h /www"])
FETCH = "i=0; until wget -qO- http://svc/; do i=$((i+1)); [ $i -ge 150 ] && exit 1; sleep 0.2; done\n"
KINDS = [
    ("trivial job", "true", {}, "success"),
    ("job with a service", FETCH, {"Services": [WEB]}, "success"),
    ("time-out after 2 s", "sleep 60", {"timeout_seconds": 2}, "failed"),
]


def podman_env(user):
    return {"HOME": user.pw_dir, "XDG_RUNTIME_DIR": f"/run/user/{user.pw_uid}",
            "PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "TZ": "UTC"}


def run_one(forge, repo, script, extra, want):
    job_id = new_job_id()
    url, sha = repo
    forge.enqueue_job(job_payload(job_id, script=script, image=IMAGE, clone_url=url, sha=sha, **extra))
    report = forge.wait_finished(job_id, timeout=300)
    if report["status"] != want:
        sys.exit(f"bench: job {job_id} ended {report}, not {want}")
    times = forge.job_times(job_id)
    return times["finished"] - times["dispatched"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--jobs", type=int, default=5, help="jobs of each kind on each backend, after one warm-up")
    ap.add_argument("--bin", default=DEFAULT_BIN)
    ap.add_argument("--podman-user", default="vantrel-podman")
    args = ap.parse_args()
    require_image()
    try:
        user = pwd.getpwnam(args.podman_user)
    except KeyError:
        sys.exit(f"bench: no user {args.podman_user}; run scripts/deps podman && scripts/podman-user")
    print(machine())

    times = {(kind, backend): [] for kind, *_ in KINDS for backend in ("docker", "podman")}
    with Forge(poll_hold=30.0) as docker_forge, Forge(poll_hold=30.0) as podman_forge:
        forges = {"docker": docker_forge, "podman": podman_forge}
        repos = {b: f.create_repo("bench/backends", {"README.md": "backends\n"}) for b, f in forges.items()}
        with RunnerProcess(args.bin, docker_forge) as on_docker, \
                RunnerProcess(args.bin, podman_forge, user=args.podman_user, extra_config="docker: podman\n",
                              env=podman_env(user)) as on_podman:
            del on_docker, on_podman  # kept alive by the with statement
            for b, f in forges.items():
                f.wait_for(lambda f=f: f.polls_in_flight() == 1, timeout=30)
            for i in range(args.jobs + 1):
                for kind, script, extra, want in KINDS:
                    for backend in ("docker", "podman"):
                        took = run_one(forges[backend], repos[backend], script, extra, want)
                        forges[backend].wait_for(lambda f=forges[backend]: f.polls_in_flight() == 1, timeout=60)
                        if i > 0:  # the first round warms caches on both
                            times[(kind, backend)].append(took)

    print(f"jobs: {args.jobs} of each kind on each backend, alternating; medians, hand-out to finish report")
    print(f"{'':22} {'docker':>9} {'podman':>9}  podman / docker")
    for kind, *_ in KINDS:
        d, p = median(times[(kind, "docker")]), median(times[(kind, "podman")])
        print(f"{kind:22} {ms(d):>9} {ms(p):>9}  {p / d:.2f}  (podman - docker: {ms(p - d)})")


if __name__ == "__main__":
    main()
