#!/usr/bin/env python3
"""A whole pipeline through the runner against the same steps by hand.

The project is a generated tree shaped like a small C library (a few
hundred sources, headers and tests, committed to the development forge).
Its job, run in the offline busybox image, "compiles" every source with a
shell script (no compiler is in the image: each object is the source
transformed by sed and tr), keeping the objects in a compiler cache folder
`.ccache` keyed by the source's MD5, links them into one archive, runs its
tests against a service container reached by its alias `svc` (busybox
httpd), and prints a line per step: a few hundred lines of log.

Through the runner (cache_directories on): the clone and checkout, the
directory cache restored, the service on the job's network, the script,
the cache saved, the artifacts uploaded, the finish report; from the forge
handing the job out to its finish report. By hand, one bash script: git
clone and checkout with the runner token in git's environment, tar of the
cache folder (extract before, create after), docker network create, docker
run -d of the service with its alias, docker run --rm of the job with the
workspace mounted (output to a file), docker rm and network rm, the log
posted once with curl, the artifacts as tar -czf piped into curl, and the
finish report with curl; from its start to its end.

After one warm-up of each side (which fills its cache), runs alternate
between the two; the figures are medians and the ratio is runner / by
hand.

    bench/run pipeline [--jobs 5] [--sources 200] [--tests 80]
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from runnerbench import (DEFAULT_BIN, IMAGE, Forge, RunnerProcess, machine, ms, print_medians,  # noqa: E402
                         new_job_id, require_image)
from devforge import job_payload, service  # noqa: E402

SERVICE_SCRIPT = "mkdir /www && echo pong > /www/index.html && exec httpd -f -p 80 -h /www"
SERVICE = service(IMAGE, alias="svc", entrypoint=["sh", "-c"], command=[SERVICE_SCRIPT])

BUILD_SCRIPT = r"""#!/bin/sh
# Builds the library with a compiler cache in .ccache: an object is kept
# under the MD5 of its source.
set -e
mkdir -p .ccache build/obj
hits=0
misses=0
for f in src/*.c; do
  key=$(md5sum "$f" | cut -c1-32)
  o=build/obj/${f#src/}
  o=${o%.c}.o
  if [ -f ".ccache/$key.o" ]; then
    cp ".ccache/$key.o" "$o"
    hits=$((hits + 1))
    echo "CC $f (cached)"
  else
    sed -e 's://.*$::' -e '/^[[:space:]]*$/d' "$f" | tr 'a-z' 'A-Z' > "$o"
    cp "$o" ".ccache/$key.o"
    misses=$((misses + 1))
    echo "CC $f"
  fi
done
cat build/obj/*.o > build/libdemo.a
echo "AR build/libdemo.a ($(wc -c < build/libdemo.a) bytes)"
i=0
until wget -qO- http://svc/ > /dev/null; do
  i=$((i + 1)); [ $i -ge 150 ] && { echo "service svc does not answer"; exit 1; }; sleep 0.1
done
passed=0
for t in tests/*.c; do
  answer=$(wget -qO- http://svc/)
  [ "$answer" = pong ] || { echo "FAIL $t: $answer"; exit 1; }
  passed=$((passed + 1))
  echo "PASS $t"
done
echo "cache: $hits hits, $misses misses; tests: $passed passed" | tee build/report.txt
"""

JOB_SCRIPT = "sh ./build.sh\n"
ARTIFACTS = ["build/libdemo.a", "build/report.txt"]

BY_HAND = r"""#!/bin/bash
# The pipeline by hand: the same steps as the runner's, one after the other.
set -euo pipefail
ws=$WORK/ws
export GIT_TERMINAL_PROMPT=0 GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=http.extraHeader \
  GIT_CONFIG_VALUE_0="Authorization: Bearer $TOKEN"
git clone --quiet -- "$URL" "$ws"
git -C "$ws" checkout --quiet --detach "$SHA"
unset GIT_CONFIG_COUNT GIT_CONFIG_KEY_0 GIT_CONFIG_VALUE_0
if [ -f "$CACHE/ccache.tar" ]; then tar -xf "$CACHE/ccache.tar" -C "$ws"; fi
printf '%s' "$SCRIPT" > "$ws/.vantrel-job.sh"
chmod 755 "$ws/.vantrel-job.sh"
net=vantrel-byhand-$JOB
docker network create "$net" > /dev/null
docker run -d --name "$net-svc" --network "$net" --network-alias svc --entrypoint sh "$IMAGE" \
  -c "$SERVICE_SCRIPT" > /dev/null
status=0
docker run --rm --name "$net-job" --network "$net" -v "$ws:/workspace" -w /workspace \
  --entrypoint sh "$IMAGE" /workspace/.vantrel-job.sh > "$WORK/job.log" 2>&1 || status=$?
docker rm -f "$net-svc" > /dev/null
docker network rm "$net" > /dev/null
[ $status -eq 0 ] || { cat "$WORK/job.log"; exit $status; }
tar -cf "$CACHE/ccache.tar.new" -C "$ws" .ccache
mv "$CACHE/ccache.tar.new" "$CACHE/ccache.tar"
api=$FORGE/api/v1/runner/jobs/$JOB
auth=(-H "Authorization: Bearer $TOKEN" -H "X-Runner-Version: by-hand")
stamp=$(date -u +%Y-%m-%dT%H:%M:%SZ)
sed "s/^/$stamp\t/" "$WORK/job.log" | curl -sSf -o /dev/null "${auth[@]}" -H "Content-Type: text/plain" \
  --data-binary @- "$api/log"
tar --format=ustar --owner=0 --group=0 --numeric-owner --mode=0644 -czf - -C "$ws" build/libdemo.a build/report.txt | curl -sSf -o /dev/null "${auth[@]}" \
  -H "Content-Type: application/gzip" -X PUT --data-binary @- "$api/artifacts"
curl -sSf -o /dev/null "${auth[@]}" -H "Content-Type: application/json" \
  --data-binary '{"message":"","status":"success"}' "$api/finish"
"""


def c_text(r, name, lines):
    """A C source of `lines` lines, its words drawn from `r`."""
    words = ["int", "return", "static", "const", "uint32_t", "size_t", "buf", "len", "crc", "window", "state",
             "inflate", "deflate", "adler", "bits", "hold", "next", "avail", "strm", "if", "for", "while"]
    out = [f"/* {name}: generated for the pipeline benchmark */", "#include \"demo.h\"", ""]
    for i in range(lines):
        if i % 9 == 0:
            out.append(f"static int {name}_f{i}(const unsigned char *buf, size_t len) {{")
        elif i % 9 == 8:
            out.append("}")
        elif i % 5 == 0:
            out.append(f"    // {' '.join(r.choice(words) for _ in range(6))}")
        else:
            out.append("    " + " ".join(r.choice(words) for _ in range(r.randint(3, 9))) + ";")
    return "\n".join(out) + "\n"


def project(sources, tests):
    """{path: content} of the generated library."""
    r = random.Random(7)
    files = {"README.md": "A small generated C library for the pipeline benchmark.\n",
             "build.sh": (BUILD_SCRIPT, 0o755),
             "Makefile": "all:\n\tsh ./build.sh\n"}
    for i in range(sources):
        files[f"src/mod{i:03d}.c"] = c_text(r, f"mod{i:03d}", r.randint(60, 240))
    for i in range(sources // 2):
        files[f"include/mod{i:03d}.h"] = f"#pragma once\nint mod{i:03d}_f0(const unsigned char *, unsigned long);\n"
    for i in range(tests):
        files[f"tests/t{i:03d}.c"] = c_text(r, f"t{i:03d}", 20)
    return files


def run_pipeline(forge, repo):
    """One job through the runner; its time from hand-out to finish report."""
    job_id = new_job_id()
    url, sha = repo
    forge.enqueue_job(job_payload(job_id, script=JOB_SCRIPT, image=IMAGE, clone_url=url, sha=sha,
                                  CacheKey="ccache", CachePaths=[".ccache"], ArtifactPaths=ARTIFACTS,
                                  Services=[SERVICE]))
    report = forge.wait_finished(job_id, timeout=600)
    if report["status"] != "success":
        sys.exit(f"bench: job {job_id} ended {report}:\n{forge.logs(job_id).text[-3000:]}")
    lines = forge.logs(job_id).lines
    files = forge.artifacts(job_id) or {}
    if sorted(files) != sorted(ARTIFACTS):
        sys.exit(f"bench: job {job_id} uploaded {sorted(files)}")
    times = forge.job_times(job_id)
    return times["finished"] - times["dispatched"], lines, files["build/report.txt"].decode().strip()


def run_by_hand(forge, repo, cache_dir, token):
    """The same pipeline by hand against `forge`; its wall time."""
    job_id = new_job_id()
    url, sha = repo
    # Known to the forge, so that it takes the log, artifacts and report;
    # no runner polls this forge.
    forge.enqueue_job(job_payload(job_id, script=JOB_SCRIPT, image=IMAGE, clone_url=url, sha=sha))
    with tempfile.TemporaryDirectory(prefix="vantrel-byhand-") as work:
        env = dict(os.environ, WORK=work, URL=url, SHA=sha, TOKEN=token, CACHE=cache_dir, JOB=str(job_id),
                   IMAGE=IMAGE, SCRIPT=JOB_SCRIPT, SERVICE_SCRIPT=SERVICE_SCRIPT, FORGE=forge.url)
        start = time.monotonic()
        r = subprocess.run(["bash", "-c", BY_HAND], env=env, capture_output=True, text=True)
        took = time.monotonic() - start
        if r.returncode != 0:
            sys.exit(f"bench: the pipeline by hand failed ({r.returncode}):\n{r.stdout[-3000:]}{r.stderr[-3000:]}"
                     f"{forge.rejections()}")
        with open(os.path.join(work, "ws", "build", "report.txt")) as f:
            report = f.read().strip()
    files = forge.artifacts(job_id) or {}
    if sorted(files) != sorted(ARTIFACTS) or forge.job_times(job_id).get("finished") is None:
        sys.exit(f"bench: the pipeline by hand uploaded {sorted(files)}")
    return took, report


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--jobs", type=int, default=5, help="pipelines of each kind, after one warm-up")
    ap.add_argument("--sources", type=int, default=200, help="source files of the generated library")
    ap.add_argument("--tests", type=int, default=80, help="test files, one service request each")
    ap.add_argument("--bin", default=DEFAULT_BIN)
    args = ap.parse_args()
    require_image()
    print(machine())
    files = project(args.sources, args.tests)
    print(f"project: {len(files)} files, {sum(len(v if isinstance(v, str) else v[0]) for v in files.values())} "
          f"bytes; cache path .ccache, service svc, artifacts {', '.join(ARTIFACTS)}")

    runner_times, hand_times = [], []
    settings = {"concurrency": 1, "cache_directories": True}
    with Forge(poll_hold=30.0) as forge, Forge(poll_hold=30.0) as hand_forge, \
            tempfile.TemporaryDirectory(prefix="vantrel-byhand-cache-") as hand_cache:
        repo = forge.create_repo("bench/pipeline", files)
        hand_repo = hand_forge.create_repo("bench/pipeline", files)
        with RunnerProcess(args.bin, forge, settings=settings) as runner:
            forge.wait_for(lambda: forge.polls_in_flight() == 1, timeout=30)
            for i in range(args.jobs + 1):
                took, lines, report = run_pipeline(forge, repo)
                hand, hand_report = run_by_hand(hand_forge, hand_repo, hand_cache, hand_forge.runner_token)
                if i == 0:
                    print(f"warm-up: runner {ms(took)} ({len(lines)} log lines; {report}), by hand {ms(hand)} "
                          f"({hand_report})")
                    continue
                if "misses" not in report or not report.startswith(f"cache: {args.sources} hits"):
                    sys.exit(f"bench: the runner's directory cache did not serve the build: {report}")
                if not hand_report.startswith(f"cache: {args.sources} hits"):
                    sys.exit(f"bench: the cache by hand did not serve the build: {hand_report}")
                runner_times.append(took)
                hand_times.append(hand)
                forge.wait_for(lambda: forge.polls_in_flight() == 1, timeout=60)

    print_medians("pipelines", "by hand (git, tar, docker, curl)", hand_times, runner_times,
                  "pipeline ratio", "1.10")


if __name__ == "__main__":
    main()
