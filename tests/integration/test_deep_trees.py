"""A job can make a directory tree of any depth in seconds. Under the
open-file limit a service gets by default, the runner must still remove
it, and neither the clean-up nor the status requests that follow may take
the host's memory."""

import http.client
import json
import os
import re
import resource
import socket
import subprocess

import pytest

from conftest import Runner, enqueue_busybox_job

pytestmark = pytest.mark.usefixtures("docker_ready")

# The soft open-file limit of a service that sets none.
FILE_LIMIT = 1024
# Well past the open-file limit: about 100,100 levels.
CHAINS = 100
# Peak resident memory the runner may reach, in KiB.
MEMORY_LIMIT_KIB = 100 * 1024

# Builds the chain from 1,001-level pieces: each round makes a new piece
# with one `mkdir -p` and moves the deep tree so far to its bottom, so the
# job runs a few hundred processes, not one per level.
DEEP_SCRIPT = f"""set -e
piece=$(printf 'd/%.0s' $(seq 1000))
mkdir -p "deep/$piece"
i=1
while [ $i -lt {CHAINS} ]; do
  mkdir -p "next/$piece"
  mv deep "next/$piece"
  mv next deep
  i=$((i + 1))
done
echo chain made
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LimitedRunner(Runner):
    """The runner under the open-file limit, with its console on a port of
    its own so that the status can be asked for."""

    def __init__(self, *args, port, **kwargs):
        self.port = port
        super().__init__(*args, **kwargs)

    def launch(self, args, env):
        with open(self.config) as f:
            text = f.read().replace('ui_listen: "off"', f'ui_listen: "127.0.0.1:{self.port}"')
        with open(self.config, "w") as f:
            f.write(text)
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]

        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (FILE_LIMIT, hard))

        return subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                                preexec_fn=limit)

    def peak_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            return int(re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M).group(1))

    def status(self):
        with open(os.path.join(self.workdir, "ui-token")) as f:
            token = f.read().strip()
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        conn.request("GET", "/api/status", headers={"Authorization": "Bearer " + token})
        r = conn.getresponse()
        body = r.read()
        conn.close()
        assert r.status == 200, body
        return json.loads(body)


@pytest.fixture
def limited_runner(binary, tmp_path, forge):
    runners = []

    def start(settings):
        r = LimitedRunner(binary, str(tmp_path), forge.url, forge.runner_token, settings, port=free_port())
        runners.append(r)
        return r

    yield start
    for r in runners:
        if r.proc.poll() is None:
            r.proc.kill()
            r.proc.wait()
    # Python's own tree removal recurses by the depth; rm does not.
    subprocess.run(["rm", "-rf", str(tmp_path / "work")], capture_output=True)


@pytest.mark.parametrize("cleanup", [True, False])
def test_a_deep_tree_costs_the_runner_little(limited_runner, forge, tmp_path, cleanup):
    runner = limited_runner({"concurrency": 1, "cleanup_work": cleanup})
    runner.wait_line("vantrel-runner started", 30)
    repo = forge.create_repo("deep-tree", {"README.md": "deep\n"})
    job = enqueue_busybox_job(forge, repo, DEEP_SCRIPT)
    report = forge.wait_finished(job, timeout=240)
    assert report == {"status": "success", "message": ""}, (report, forge.logs(job).text)
    assert "chain made" in forge.logs(job).text
    # The clean-up runs after the report: these requests come while it
    # walks and removes the tree.
    runner.wait_line(f'msg="job done" id={job} ', 30)
    peaks = []
    for _ in range(10):
        assert runner.status()["status"]["stale_work"] == {"count": 0, "bytes": 0}
        peaks.append(runner.peak_kib())
    # The one slot takes the next job only once the first job's clean-up
    # is over.
    after = enqueue_busybox_job(forge, repo, "echo after\n")
    assert forge.wait_finished(after, timeout=240)["status"] == "success"
    work = os.path.join(str(tmp_path), "work")
    left = [n for n in os.listdir(work) if n.startswith(str(job))]
    assert left == ([] if cleanup else [str(job)]), left
    assert not any("workspace not removed" in line for line in runner.lines), runner.lines
    for _ in range(10):
        assert runner.status()["status"]["stale_work"] == {"count": 0, "bytes": 0}
        peaks.append(runner.peak_kib())
    assert max(peaks) < MEMORY_LIMIT_KIB, peaks
    assert runner.stop() == 0


# A deep chain and a file the test pins (chattr +i) before the job ends:
# the clean-up removes the chain and must move the rest aside.
PINNED_SCRIPT = DEEP_SCRIPT + """head -c 1000 /dev/zero > pinned
echo ready
i=0
while [ ! -e go ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done
"""


def chattr(flag, path):
    return subprocess.run(["chattr", flag, path], capture_output=True, text=True)


def test_a_tree_that_stays_is_measured_once_named_once_and_removed_at_start(limited_runner, forge, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("chattr +i needs root")
    probe = tmp_path / "probe"
    probe.write_text("x")
    if chattr("+i", str(probe)).returncode != 0:
        pytest.skip("this file system takes no immutable flag")
    chattr("-i", str(probe))
    work = os.path.join(str(tmp_path), "work")
    settings = {"concurrency": 1, "cleanup_work": True}
    pinned = None
    try:
        runner = limited_runner(settings)
        runner.wait_line("vantrel-runner started", 30)
        repo = forge.create_repo("pinned-tree", {"README.md": "pinned\n"})
        job = enqueue_busybox_job(forge, repo, PINNED_SCRIPT)
        forge.wait_for(lambda: "ready" in forge.logs(job).text, 240)
        pinned = os.path.join(work, str(job), "pinned")
        assert chattr("+i", pinned).returncode == 0
        open(os.path.join(work, str(job), "go"), "w").close()
        assert forge.wait_finished(job, timeout=120)["status"] == "success"
        line = runner.wait_line('msg="workspace not removed"', 120)
        assert f"/work/{job}.stale-" in line and "/pinned" in line, line
        aside = [n for n in os.listdir(work) if n.startswith(f"{job}.stale-")]
        assert len(aside) == 1, os.listdir(work)
        pinned = os.path.join(work, aside[0], "pinned")
        st = runner.status()["status"]["stale_work"]
        assert st["count"] == 1 and st["bytes"] >= 1000, st
        # Measured once, when it was moved aside: what is added later is
        # not seen, since no request walks the tree.
        with open(os.path.join(work, aside[0], "later"), "wb") as f:
            f.write(b"y" * 100_000)
        peaks = []
        for _ in range(10):
            assert runner.status()["status"]["stale_work"] == st
            peaks.append(runner.peak_kib())
        assert max(peaks) < MEMORY_LIMIT_KIB, peaks
        assert runner.stop() == 0
        assert sum('msg="workspace not removed"' in ln for ln in runner.lines) == 1, runner.lines

        # The next start tries it, and names once what still stays.
        again = limited_runner(settings)
        line = again.wait_line('msg="workspace not removed"', 60)
        assert f"/work/{aside[0]}" in line, line
        assert again.status()["status"]["stale_work"]["count"] == 1
        assert again.stop() == 0
        assert sum('msg="workspace not removed"' in ln for ln in again.lines) == 1, again.lines

        # Unpinned, it goes at the next start.
        assert chattr("-i", pinned).returncode == 0
        pinned = None
        last = limited_runner(settings)
        line = last.wait_line('msg="stale workspace removed"', 60)
        assert f"/work/{aside[0]}" in line, line
        assert last.status()["status"]["stale_work"] == {"count": 0, "bytes": 0}
        assert os.listdir(work) == []
        assert last.stop() == 0
    finally:
        if pinned:
            chattr("-i", pinned)
