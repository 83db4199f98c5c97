"""Shared fixtures of the integration tests: the built binary and helpers
to run it."""

import os
import subprocess

import pytest


@pytest.fixture(scope="session")
def binary():
    path = os.environ.get("VANTREL_BIN") or os.path.join(
        os.path.dirname(__file__), "..", "..", "build", "src", "app", "vantrel-runner")
    path = os.path.abspath(path)
    if not os.access(path, os.X_OK):
        pytest.fail(f"vantrel-runner binary not found at {path}; build first or set VANTREL_BIN")
    return path


@pytest.fixture
def run_binary(binary):
    """Runs the binary to its end with a clean environment plus `env`."""

    def run(*args, env=None, timeout=30):
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC"}
        full_env.update(env or {})
        return subprocess.run([binary, *args], env=full_env, capture_output=True, text=True,
                              timeout=timeout)

    return run


import contextlib
import hashlib
import json
import random
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "devforge"))

from devforge import Forge, job_payload  # noqa: E402


@pytest.fixture
def forge():
    with Forge(poll_hold=30.0) as f:
        yield f


class Runner:
    """A `vantrel-runner run` process against a forge, with its service log
    collected line by line."""

    def __init__(self, binary, workdir, forge_url, token, settings=None, extra_config="", once=False, env=None):
        """`env` adds to (or replaces) PATH and TZ, the whole environment
        the process otherwise gets."""
        self.workdir = workdir
        self.config = os.path.join(workdir, "config.yml")
        with open(self.config, "w") as f:
            f.write(f"url: {forge_url}\ntoken: {token}\nwork_dir: {workdir}\nui_listen: \"off\"\n"
                    + extra_config)
        if settings is not None:
            self.write_settings(settings)
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC"}
        full_env.update(env or {})
        self.proc = self.launch([binary, "run", "--config", self.config] + (["--once"] if once else []), full_env)
        self.lines = []
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def launch(self, args, env):
        """Starts the process; a subclass may run it otherwise."""
        return subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)

    def write_settings(self, settings):
        path = os.path.join(self.workdir, "settings.json")
        with open(path + ".new", "w") as f:
            json.dump(settings, f)
        os.replace(path + ".new", path)

    def _read(self):
        for line in self.proc.stderr:
            with self._cond:
                self.lines.append(line.rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def wait_line(self, needle, timeout=15):
        """Waits for a service log line holding `needle` and returns it."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines:
                    if needle in line:
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError(f"no line with {needle!r}; got {self.lines}")
                self._cond.wait(left)

    def stop(self, sig=signal.SIGTERM, timeout=15):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        code = self.proc.wait(timeout)
        self._reader.join(5)
        return code


def kill_all(runners):
    """Kills the runner processes (anything with a `proc`) still alive."""
    for r in runners:
        if r.proc.poll() is None:
            r.proc.kill()
            r.proc.wait()


@contextlib.contextmanager
def started_runners(make, remove=None):
    """Yields a function that makes a runner with `make` (its arguments are
    make's) and keeps it; afterwards kills those still alive and, when
    given, calls `remove` on each (its leftovers on the daemon)."""
    runners = []

    def start(*args, **kwargs):
        r = make(*args, **kwargs)
        runners.append(r)
        return r

    try:
        yield start
    finally:
        kill_all(runners)
        for r in runners if remove else []:
            remove(r)


@pytest.fixture
def start_runner(binary, tmp_path, forge):
    def make(settings=None, **kwargs):
        return Runner(binary, str(tmp_path), forge.url, forge.runner_token, settings, **kwargs)

    with started_runners(make) as start:
        yield start


BUSYBOX = "vantrel-test/busybox:latest"


def enqueue_busybox_job(forge, repo, script, **kwargs):
    """Queues a busybox job of `repo` (clone URL, commit) under a random job
    number of its own, so that its container and network names clash with
    no other test's on a shared daemon. Returns the job number."""
    job_id = random.randint(10_000_000_000, 99_999_999_999)
    url, sha = repo
    kwargs.setdefault("clone_url", url)
    kwargs.setdefault("sha", sha)
    kwargs.setdefault("image", BUSYBOX)
    forge.enqueue_job(job_payload(job_id, script=script, **kwargs))
    return job_id


@pytest.fixture(scope="session")
def docker_ready():
    """Skips (or fails under VANTREL_REQUIRE_DOCKER=1) when Docker or the
    offline test image is not there."""
    r = subprocess.run(["docker", "image", "inspect", BUSYBOX], capture_output=True, text=True)
    if r.returncode != 0:
        reason = f"docker or {BUSYBOX} unavailable (run tests/testimages/build): {r.stderr.strip()}"
        if os.environ.get("VANTREL_REQUIRE_DOCKER") == "1":
            pytest.fail(reason)
        pytest.skip(reason)


# The label every container and network of a runner carries.
LABEL = "vantrel.runner"


def runner_id(forge_url, work_dir):
    """The id a runner labels its containers and networks with."""
    text = f"{forge_url.rstrip('/')}\n{os.path.abspath(work_dir)}"
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def docker(*args):
    return subprocess.run(["docker", *args], capture_output=True, text=True, timeout=120)


def labelled(rid):
    """(containers, networks) carrying runner `rid`'s label, as ID lists."""
    containers = docker("ps", "-a", "-q", "--filter", f"label={LABEL}={rid}").stdout.split()
    networks = docker("network", "ls", "-q", "--filter", f"label={LABEL}={rid}").stdout.split()
    return containers, networks


def remove_labelled(rid):
    """Removes the containers and networks carrying runner `rid`'s label."""
    containers, networks = labelled(rid)
    if containers:
        docker("rm", "-f", *containers)
    if networks:
        docker("network", "rm", *networks)


def files_holding(root, needles):
    """Paths of regular files under `root` (links not followed) whose bytes
    hold one of `needles`."""
    found = []
    for dirpath, _dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(dirpath, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            found += [f"{path}: {n!r}" for n in needles if n in data]
    return found
