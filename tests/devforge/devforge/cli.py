"""Command line of the development forge, for demos:

    PYTHONPATH=tests/devforge python3 -m devforge --port 8080 --jobs 2 \\
        --image alpine:3.20 --script 'cat README.md' --exit-when-done

It serves on 127.0.0.1, creates a demo repository, prints "key: value"
lines (forge, registration token, runner token, repository, queued), queues
the demo jobs, and prints each job's status and log as it finishes. It runs
until Ctrl-C, or with --exit-when-done until every queued job finished.
"""

import argparse
import sys

from .server import Forge

DEMO_FILES = {
    "README.md": "Hello from the development forge.\n",
    "build.sh": ("#!/bin/sh\necho building on $(uname -m)\n", 0o755),
}


def parse(argv):
    p = argparse.ArgumentParser(prog="python3 -m devforge",
                                description="Development forge for the runner.")
    p.add_argument("--port", type=int, default=8080, help="port on 127.0.0.1 (0: any free one)")
    p.add_argument("--registration-token", default=None,
                   help="token that `register` must present (default: random)")
    p.add_argument("--runner-token", default=None,
                   help="token handed to registered runners (default: random)")
    p.add_argument("--jobs", type=int, default=1, help="demo jobs to queue")
    p.add_argument("--image", default="alpine:3.20", help="image (or preset) of the demo jobs")
    p.add_argument("--script", default="cat README.md\n./build.sh",
                   help="shell script of the demo jobs")
    p.add_argument("--artifact", action="append", default=[],
                   help="artifact path of the demo jobs (repeatable)")
    p.add_argument("--poll-hold", type=float, default=30.0,
                   help="seconds a job request is held open when no job is queued")
    p.add_argument("--repo-root", default=None, help="directory of the bare repositories")
    p.add_argument("--exit-when-done", action="store_true",
                   help="exit once every queued job has finished")
    p.add_argument("--verbose", action="store_true", help="log every request to stderr")
    return p.parse_args(argv)


def report(forge, job_id):
    result = forge.finish(job_id)
    message = f" ({result['message']})" if result["message"] else ""
    print(f"job {job_id}: {result['status']}{message}")
    for line in forge.logs(job_id).lines:
        print(f"  | {line}")
    for name, content in sorted((forge.artifacts(job_id) or {}).items()):
        print(f"  artifact {name} ({len(content)} bytes)")


def main(argv=None):
    args = parse(sys.argv[1:] if argv is None else argv)
    forge = Forge(registration_token=args.registration_token, runner_token=args.runner_token,
                  poll_hold=args.poll_hold, repo_root=args.repo_root, port=args.port,
                  verbose=args.verbose)
    forge.start()
    try:
        url, sha = forge.create_repo("demo/project", DEMO_FILES)
        jobs = [forge.add_job(image=args.image, script=args.script, clone_url=url, sha=sha,
                              ArtifactPaths=args.artifact)
                for _ in range(args.jobs)]
        print(f"forge: {forge.url}")
        print(f"registration token: {forge.registration_token}")
        print(f"runner token: {forge.runner_token}")
        print(f"repository: {url} (commit {sha})")
        print(f"queued: {', '.join(f'job {j}' for j in jobs) or 'none'}", flush=True)
        reported = set()
        while not (args.exit_when_done and reported.issuperset(jobs)):
            new = forge.wait_for(
                lambda: [j for j in forge.finished_jobs() if j not in reported], timeout=None)
            for job_id in new:
                report(forge, job_id)
                reported.add(job_id)
            sys.stdout.flush()
    except KeyboardInterrupt:
        print(f"stopped; {len(forge.finished_jobs())} of {len(jobs)} jobs finished")
    finally:
        forge.stop()
    return 0
