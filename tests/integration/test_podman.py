"""Jobs on rootless Podman: the runner as an ordinary user whose
configuration names `podman` as its docker client.

scripts/podman-user prepares the user (sub-ids, runtime directory, the
runc runtime, the offline test image); without it these tests skip, or
fail when VANTREL_REQUIRE_PODMAN=1 (the podman stage of scripts/test)."""

import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

from conftest import BUSYBOX, Runner, runner_id, started_runners
from devforge import service
from test_jobs import add_job

# One worker runs the module: its runners share one user's image store.
pytestmark = pytest.mark.xdist_group("podman")

LABEL = "vantrel.runner"
USER = os.environ.get("VANTREL_PODMAN_USER", "vantrel-podman")


def unavailable(reason):
    if os.environ.get("VANTREL_REQUIRE_PODMAN") == "1":
        pytest.fail(reason)
    pytest.skip(reason)


@pytest.fixture(scope="module")
def podman_user():
    if os.geteuid() != 0:
        unavailable("running the runner as the Podman user needs root")
    try:
        user = pwd.getpwnam(USER)
    except KeyError:
        unavailable(f"no user {USER}: run scripts/podman-user")
    r = as_user(user, "podman", "image", "exists", BUSYBOX)
    if r.returncode != 0:
        unavailable(f"rootless podman of {USER} has no {BUSYBOX} (run scripts/podman-user): {r.stderr.strip()}")
    return user


def user_env(user):
    return {"HOME": user.pw_dir, "XDG_RUNTIME_DIR": f"/run/user/{user.pw_uid}",
            "PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "TZ": "UTC"}


def as_user(user, *argv):
    """Runs argv as `user` with the environment rootless Podman needs."""
    return subprocess.run(["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--init-groups",
                           *argv], env=user_env(user), cwd="/", capture_output=True, text=True, timeout=120)


class PodmanRunner(Runner):
    """`vantrel-runner run` as the Podman user, its data in `workdir`."""

    def __init__(self, binary, workdir, forge, user, settings):
        self.user = user
        os.makedirs(workdir, exist_ok=True)
        super().__init__(binary, workdir, forge.url, forge.runner_token, settings,
                         extra_config="docker: podman\n", env=user_env(user))

    def launch(self, args, env):
        for root, dirs, files in os.walk(self.workdir):
            for p in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.lchown(p, self.user.pw_uid, self.user.pw_gid)
        prefix = ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}", "--init-groups"]
        return subprocess.Popen(prefix + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                                cwd="/")


@pytest.fixture
def data_dir():
    """A directory the Podman user can pass through, removed afterwards
    (through the user's namespace: its jobs' files may belong to sub-ids)."""
    d = tempfile.mkdtemp(prefix="vantrel-podman-")
    os.chmod(d, 0o711)
    yield os.path.join(d, "data")
    shutil.rmtree(d, ignore_errors=True)


@pytest.fixture
def start(binary, forge, podman_user):
    def make(workdir, settings=None):
        return PodmanRunner(binary, workdir, forge, podman_user, settings or {"concurrency": 2})

    with started_runners(make, lambda r: remove_labelled(podman_user, runner_id(forge.url, r.workdir))) as run:
        yield run


def labelled(user, rid):
    containers = as_user(user, "podman", "ps", "-a", "-q", "--filter", f"label={LABEL}={rid}").stdout.split()
    networks = as_user(user, "podman", "network", "ls", "-q", "--filter", f"label={LABEL}={rid}").stdout.split()
    return containers, networks


def remove_labelled(user, rid):
    containers, networks = labelled(user, rid)
    if containers:
        as_user(user, "podman", "rm", "-f", "-t", "0", *containers)
    if networks:
        as_user(user, "podman", "network", "rm", *networks)


@pytest.fixture
def repo(forge):
    return forge.create_repo("podman", {"README.md": "hello from the repo\n"})


# Files of a user other than the container's root, private to it: on the
# host they belong to one of the Podman user's sub-uids.
FOREIGN_FILES = ("mkdir -p out/deep .cache && echo private > out/deep/a.bin && echo cached > .cache/c.bin && "
                 "chmod 600 out/deep/a.bin .cache/c.bin && chmod 700 out/deep && chown -R 1000:1000 out .cache\n")

WEB_SERVICE = service(BUSYBOX, alias="svc", entrypoint=["sh", "-c"],
                      command=["mkdir /www && echo served > /www/index.html && exec httpd -f -p 80 -h /www"])
FETCH_SVC = "i=0; until page=$(wget -qO- http://svc/); do i=$((i+1)); [ $i -ge 150 ] && exit 1; sleep 0.2; done; " \
            "echo \"$page\"\n"


def test_jobs_run_on_rootless_podman(start, forge, repo, data_dir, podman_user):
    r = start(data_dir)
    r.wait_line('msg="vantrel-runner started"')
    plain = add_job(forge, repo, "cat README.md\n" + FOREIGN_FILES, ArtifactPaths=["out/deep/a.bin"],
                    CacheKey="k", CachePaths=[".cache/c.bin"])
    failing = add_job(forge, repo, "exit 3")
    with_service = add_job(forge, repo, FETCH_SVC, Services=[WEB_SERVICE])

    assert forge.wait_finished(plain, 120) == {"status": "success", "message": ""}, forge.logs(plain).text
    assert "hello from the repo" in forge.logs(plain).lines
    assert forge.artifacts(plain) == {"out/deep/a.bin": b"private\n"}
    # Queued once the first job saved its cache.
    cached = add_job(forge, repo, "cat .cache/c.bin\n", CacheKey="k", CachePaths=[".cache/c.bin"])
    assert forge.wait_finished(failing, 120) == {"status": "failed",
                                                 "message": "container ended with an error: exit status 3"}
    assert forge.wait_finished(with_service, 120) == {"status": "success", "message": ""}, \
        forge.logs(with_service).text
    assert "served" in forge.logs(with_service).lines
    assert forge.wait_finished(cached, 120) == {"status": "success", "message": ""}
    assert "cached" in forge.logs(cached).lines
    r.wait_line(f'msg="job done" id={cached} ', 10)
    assert r.stop() == 0
    # Every workspace is gone, sub-uid files and all; nothing stale is left.
    assert os.listdir(os.path.join(data_dir, "work")) == [], r.lines
    # Rootless Podman without the cgroup controllers takes the limits and
    # ignores them: the runner says so at the start, and warns of nothing else.
    controllers = as_user(podman_user, "podman", "info", "--format", "{{.Host.CgroupControllers}}").stdout.strip()
    warned = [ln for ln in r.lines if "level=WARN" in ln]
    if controllers == "[]":
        expected = 'msg="job limits not enforced" client=podman limits=cpus,memory_mb,pids_limit'
        assert len(warned) == 1 and warned[0].endswith(expected), r.lines
    else:
        assert not warned, r.lines


def finished_within(forge, job, seconds):
    start = time.monotonic()
    report = forge.wait_finished(job, seconds + 60)
    return report, time.monotonic() - start


@pytest.mark.parametrize("how", ["time-out", "cancel"])
def test_a_stopped_job_with_a_service_ends_promptly(start, forge, repo, data_dir, how):
    r = start(data_dir)
    # The time limit covers the clone and the service's start as well: it
    # leaves them room on a loaded machine, and the time is measured from
    # the moment the runner took the job.
    limit = 20 if how == "time-out" else 0
    job = add_job(forge, repo, "echo started; sleep 300", Services=[WEB_SERVICE], timeout_seconds=limit)
    r.wait_line(f"msg=job id={job} ", 120)
    taken = time.monotonic()
    forge.wait_for(lambda: "started" in forge.logs(job).lines, timeout=120)
    if how == "cancel":
        forge.cancel_job(job)
    report, took = finished_within(forge, job, 30)
    if how == "time-out":
        took = time.monotonic() - taken - limit
    assert report["status"] == ("canceled" if how == "cancel" else "failed"), report
    # Docker stops a container at once; Podman waits its stop timeout
    # (10 s) unless told not to.
    assert took < 8, took
    r.wait_line(f'msg="job done" id={job} ', 10)
    assert labelled(r.user, runner_id(forge.url, r.workdir)) == ([], [])


def test_leftovers_of_a_killed_runner_go_at_restart(start, forge, repo, data_dir, podman_user):
    # A runner that does not take its jobs up again: what the killed one
    # left is removed (with adoption on, the restart would follow the job).
    settings = {"concurrency": 2, "adopt_jobs": False}
    r = start(data_dir, settings)
    job = add_job(forge, repo, "echo started; sleep 300", Services=[WEB_SERVICE])
    forge.wait_for(lambda: "started" in forge.logs(job).lines, timeout=120)
    rid = runner_id(forge.url, data_dir)
    containers, networks = labelled(podman_user, rid)
    assert len(containers) == 2 and len(networks) == 1, (containers, networks)
    r.proc.send_signal(signal.SIGKILL)
    r.proc.wait(10)

    again = start(data_dir, settings)
    again.wait_line('msg="vantrel-runner started"')
    forge.wait_for(lambda: labelled(podman_user, rid) == ([], []), timeout=30)
    assert again.stop() == 0


def test_a_preset_is_built_by_podman(start, forge, repo, data_dir, podman_user):
    preset = {"name": "team/podman", "dockerfile": f"FROM {BUSYBOX}\nRUN echo built-by-podman > /marker\n"}
    r = start(data_dir, {"concurrency": 1, "presets": [preset]})
    job = add_job(forge, repo, "cat /marker", image="team/podman")
    assert forge.wait_finished(job, 180) == {"status": "success", "message": ""}, forge.logs(job).text
    assert "built-by-podman" in forge.logs(job).lines
    assert r.stop() == 0
