"""What the whole-runner benchmarks share: a `run` service against the
development forge, busybox jobs, the same steps done by hand as their
baseline, Docker's own event times, and medians.

Not a benchmark itself (bench/run does not list it)."""

import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "devforge"))

from devforge import Forge, job_payload  # noqa: E402,F401  (re-exported for the benchmarks)

IMAGE = "vantrel-test/busybox:latest"
DEFAULT_BIN = os.path.join(ROOT, "build", "src", "app", "vantrel-runner")


def require_image():
    r = subprocess.run(["docker", "image", "inspect", IMAGE], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"bench: {IMAGE} is missing; run tests/testimages/build first ({r.stderr.strip()})")


def machine():
    """One line saying where the figures were taken."""
    model = "unknown cpu"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = os.getloadavg()[0]
    return f"machine: {os.cpu_count()} cores, {model}; load average {load:.2f} at start"


def new_job_id():
    # Random, so that the container names clash with nobody's on a shared daemon.
    return random.randint(10_000_000_000, 99_999_999_999)


class RunnerProcess:
    """A `vantrel-runner run` against `forge` in a fresh data directory."""

    def __init__(self, binary, forge, settings=None, once=False, user=None, extra_config="", env=None):
        """`extra_config` adds lines to the configuration file; `env`, when
        given, is the process's whole environment."""
        self._dir = tempfile.TemporaryDirectory(prefix="vantrel-bench-")
        self.work = self._dir.name
        config = os.path.join(self.work, "config.yml")
        with open(config, "w") as f:
            f.write(f"url: {forge.url}\ntoken: {forge.runner_token}\nwork_dir: {self.work}\n"
                    "ui_listen: \"off\"\n" + extra_config)
        with open(os.path.join(self.work, "settings.json"), "w") as f:
            json.dump(settings or {"concurrency": 1}, f)
        self.log = open(os.path.join(self.work, "service.log"), "w")
        args = [binary, "run", "--config", config] + (["--once"] if once else [])
        if user:
            # As a service user (in the docker group) instead of root: the
            # data directory becomes that user's.
            import pwd
            pw = pwd.getpwnam(user)
            for name in ("", "config.yml", "settings.json", "service.log"):
                os.chown(os.path.join(self.work, name), pw.pw_uid, pw.pw_gid)
            args = ["setpriv", f"--reuid={pw.pw_uid}", f"--regid={pw.pw_gid}", "--init-groups"] + args
        self.proc = subprocess.Popen(args, stderr=self.log, stdout=subprocess.DEVNULL, env=env,
                                     cwd="/" if user else None)
        self.pid = self.proc.pid

    def script_dir(self, script):
        """A workspace of its own beside the runner's, holding only the job
        script, for `ByHand.docker_run`."""
        path = os.path.join(self.work, "byhand")
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, ".vantrel-job.sh"), "w") as f:
            f.write(script)
        return path

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        self._dir.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def run_job(forge, repo, script, timeout=600, **kwargs):
    """Queues one busybox job, waits for its finish report and returns
    (job id, report, the forge's times of it)."""
    job_id = new_job_id()
    url, sha = repo
    forge.enqueue_job(job_payload(job_id, script=script, image=IMAGE, clone_url=url, sha=sha, **kwargs))
    report = forge.wait_finished(job_id, timeout=timeout)
    return job_id, report, forge.job_times(job_id)


class ByHand:
    """The steps the runner takes for a job, done by hand: clone with the
    runner token in git's environment, checkout, and `docker run --rm` of
    the script with the workspace mounted, as the runner's own arguments."""

    def __init__(self, forge, repo, env=None):
        self.forge = forge
        self.url, self.sha = repo
        # The same variables a default job payload carries.
        self.env = env if env is not None else {"CI": "true", "CI_JOB_ID": "1", "CI_PROJECT_PATH": "demo/project"}

    def run(self, script, stdout=subprocess.DEVNULL):
        """Runs one job by hand; returns the wall time in seconds."""
        job_id = new_job_id()
        with tempfile.TemporaryDirectory(prefix="vantrel-byhand-") as tmp:
            ws = os.path.join(tmp, str(job_id))
            git_env = dict(os.environ, GIT_TERMINAL_PROMPT="0", GIT_CONFIG_COUNT="1",
                           GIT_CONFIG_KEY_0="http.extraHeader",
                           GIT_CONFIG_VALUE_0="Authorization: Bearer " + self.forge.runner_token)
            start = time.monotonic()
            subprocess.run(["git", "clone", "--quiet", "--", self.url, ws], env=git_env, check=True)
            subprocess.run(["git", "-C", ws, "checkout", "--quiet", "--detach", self.sha], check=True)
            with open(os.path.join(ws, ".vantrel-job.sh"), "w") as f:
                f.write(script)
            os.chmod(os.path.join(ws, ".vantrel-job.sh"), 0o755)
            self.docker_run(job_id, ws, stdout)
            return time.monotonic() - start

    def docker_run(self, job_id, ws, stdout=subprocess.DEVNULL):
        args = ["docker", "run", "--rm", "--name", f"vantrel-byhand-{job_id}", "--network", "bridge",
                "-v", ws + ":/workspace", "-w", "/workspace"]
        for name in self.env:
            args += ["-e", name]
        args += ["--entrypoint", "sh", IMAGE, "/workspace/.vantrel-job.sh"]
        subprocess.run(args, env=dict(os.environ, **self.env), stdout=stdout, stderr=subprocess.STDOUT,
                       check=True)


def container_events(name, since, until):
    """{event: daemon time in seconds} of the container `name` between the
    wall-clock times `since` and `until` (create, start, die, destroy)."""
    r = subprocess.run(["docker", "events", "--since", f"{since:.6f}", "--until", f"{until:.6f}",
                        "--filter", "type=container", "--filter", f"container={name}",
                        "--format", "{{.Action}} {{.TimeNano}}"],
                       capture_output=True, text=True, timeout=60)
    events = {}
    for line in r.stdout.splitlines():
        action, _, nanos = line.partition(" ")
        if nanos.isdigit():
            events.setdefault(action, int(nanos) / 1e9)
    return events


def build_baseline(rev):
    """Builds vantrel-runner at `rev` in build-bench-baseline (a worktree of
    its own, ccache shared) and returns the binary's path."""
    src = os.path.join(ROOT, "build-bench-baseline", "src")
    if os.path.isdir(src):
        subprocess.run(["git", "-C", src, "checkout", "--quiet", "--detach", rev], check=True)
    else:
        subprocess.run(["git", "-C", ROOT, "worktree", "add", "--quiet", "--detach", src, rev], check=True)
    out = os.path.join(ROOT, "build-bench-baseline", "build")
    env = dict(os.environ, CCACHE_BASEDIR=src, CCACHE_NOHASHDIR="1")
    subprocess.run(["cmake", "-S", src, "-B", out, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DVANTREL_TESTS=OFF",
                    "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"], check=True, env=env, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", out, f"-j{os.cpu_count()}", "vantrel-runner"], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    return os.path.join(out, "src", "app", "vantrel-runner")


def median(values):
    return statistics.median(values) if values else float("nan")


def ms(seconds):
    return f"{seconds * 1000:.0f} ms"


def print_medians(what, hand_label, hand_times, runner_times, ratio_label, goal):
    """Prints the medians of `what` run by hand and through the runner,
    alternating, with their ranges, and the ratio runner / by hand last."""
    r, h = median(runner_times), median(hand_times)
    print(f"{what}: {len(runner_times)} of each, alternating; medians")
    print(f"{hand_label + ':':<48}{ms(h)}  (min {ms(min(hand_times))}, max {ms(max(hand_times))})")
    print(f"{'through the runner (hand-out to finish report):':<48}{ms(r)}  "
          f"(min {ms(min(runner_times))}, max {ms(max(runner_times))})")
    print(f"{ratio_label} runner / by hand: {r / h:.2f} (goal <= {goal})")
