"""The data directory at the start of `run`: one runner per directory,
and a runner that cannot use its directories does not start."""

import grp
import os
import pwd
import shutil
import subprocess
import tempfile
import time

import pytest

from conftest import Runner, enqueue_busybox_job, kill_all, labelled, runner_id


@pytest.fixture
def repo(forge):
    return forge.create_repo("datadir", {"README.md": "hello\n"})


def test_second_run_on_the_same_data_directory_is_refused(start_runner, forge, repo, docker_ready, binary,
                                                           tmp_path):
    job = enqueue_busybox_job(forge, repo, "echo started\nsleep 6\necho finished")
    first = start_runner({"concurrency": 1}, once=True)
    forge.wait_for(lambda: "started" in forge.logs(job).lines, timeout=60)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC"}
    second = subprocess.run([binary, "run", "--once", "--config", first.config], env=env, capture_output=True,
                            text=True, timeout=30)
    assert second.returncode == 1
    assert second.stdout == ""
    assert second.stderr == (
        f"vantrel-runner: data directory {tmp_path} is in use by another vantrel-runner (pid {first.proc.pid}): "
        "two runners must not share one; stop that one first, or give this one a work_dir of its own\n")
    # The second took nothing of the first's: its job container still runs.
    containers, _ = labelled(runner_id(forge.url, str(tmp_path)))
    assert containers, "the first runner's job container is gone"
    assert forge.wait_finished(job, timeout=60) == {"message": "", "status": "success"}
    assert "finished" in forge.logs(job).lines
    assert first.proc.wait(30) == 0
    # Once the first has ended, the directory is free again.
    third = start_runner({"concurrency": 1})
    third.wait_line('msg="vantrel-runner started"')
    assert third.stop() == 0


@pytest.fixture
def host_dir():
    """A directory under /tmp that every user may pass through (not list),
    so that only the modes below it decide who may use what."""
    d = tempfile.mkdtemp(prefix="vantrel-datadir-")
    os.chmod(d, 0o711)
    yield d
    shutil.rmtree(d, ignore_errors=True)


NOBODY = pwd.getpwnam("nobody")


# The directory that belongs to root (mode 0755) in a data directory of
# the user nobody, the runner running as nobody: "" is the data directory
# itself.
@pytest.mark.parametrize("taken", ["work", "spool", "cache", ""])
def test_runner_that_cannot_use_its_data_directory_does_not_start(binary, forge, host_dir, taken):
    if os.geteuid() != 0:
        pytest.skip("running the runner as another user needs root")
    data = os.path.join(host_dir, "data")
    os.makedirs(data)
    config = os.path.join(data, "config.yml")
    with open(config, "w") as f:
        f.write(f"url: {forge.url}\ntoken: {forge.runner_token}\nwork_dir: {data}\nui_listen: \"off\"\n")
    for p in (data, config):
        os.chown(p, NOBODY.pw_uid, NOBODY.pw_gid)
    bad = os.path.join(data, taken) if taken else data
    if taken:
        os.makedirs(bad)
    os.chown(bad, 0, 0)
    os.chmod(bad, 0o755)
    job = forge.add_job(script="true", clone_url=f"{forge.url}/git/none.git", sha="0" * 40)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC", "HOME": data}
    # A shell of nobody's starts it: setpriv itself still holds root's
    # capabilities when it starts its command.
    r = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sh", "-c",
                        'exec "$@"', "sh", binary, "run", "--once", "--config", config],
                       env=env, capture_output=True, text=True, timeout=30)
    assert r.returncode == 1, r.stderr
    lines = r.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("vantrel-runner: "), r.stderr
    assert ": permission denied; " in lines[0] or ": operation not permitted; " in lines[0], lines[0]
    assert f"{bad} is owned by root (uid 0) with mode 0755 and this runner runs as nobody (uid 65534)" in lines[0]
    assert f"chown -R 65534 {bad}" in lines[0]
    # Refused before it said a word to the forge: no heartbeat, no request.
    assert forge.requests() == []
    assert forge.job_state(job) == "queued"


class NobodyRunner(Runner):
    """`vantrel-runner run` as the user nobody with the docker group, in a
    data directory of nobody's."""

    def launch(self, args, env):
        for root, dirs, files in os.walk(self.workdir):
            for p in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.lchown(p, NOBODY.pw_uid, NOBODY.pw_gid)
        docker_gid = grp.getgrnam("docker").gr_gid
        prefix = ["setpriv", "--reuid=nobody", "--regid=nogroup", f"--groups={docker_gid}", "sh", "-c",
                  'exec "$@"', "sh"]
        return super().launch(prefix + args, env)


# The work directory given to root while the runner runs (an operator's
# chown, a unit's ReadWritePaths that changed): each job fails as the
# host's failure, and after three in a row the runner takes no more.
def test_jobs_failing_on_the_host_in_a_row_stop_the_runner_taking_jobs(forge, repo, host_dir, binary,
                                                                         docker_ready):
    if os.geteuid() != 0:
        pytest.skip("running the runner as another user needs root")
    try:
        grp.getgrnam("docker")
    except KeyError:
        pytest.skip("no docker group on this host")
    data = os.path.join(host_dir, "data")
    os.makedirs(data)
    runner = NobodyRunner(binary, data, forge.url, forge.runner_token, {"concurrency": 1},
                          env={"HOME": data, "TMPDIR": data})
    try:
        runner.wait_line('msg="vantrel-runner started"')
        work = os.path.join(data, "work")
        os.chown(work, 0, 0)
        os.chmod(work, 0o755)
        jobs = [enqueue_busybox_job(forge, repo, "echo never") for _ in range(4)]
        for job in jobs[:3]:
            report = forge.wait_finished(job, timeout=60)
            assert report["status"] == "failed"
            assert report["message"] == (f"runner_system_failure: work dir: chmod {work}: "
                                         "operation not permitted"), report
        line = runner.wait_line('msg="not taking jobs"')
        assert ' level=WARN msg="not taking jobs" failures=3 retry_at=' in line, line
        # The slots look at the settings and the hold every 2 s or so: a
        # few of those turns, and the fourth job is still the forge's.
        time.sleep(5)
        assert forge.job_state(jobs[3]) == "queued"
        assert len(forge.requests(endpoint="request")) == 3
        assert runner.stop() == 0
    finally:
        kill_all([runner])


# A directory of the data directory on a read-only file system (a unit's
# ReadOnlyPaths, a read-only bind mount) stops even a runner of root's.
def test_read_only_spool_stops_the_start(binary, forge, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("mounting a file system needs root")
    spool = tmp_path / "spool"
    spool.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", str(spool)], capture_output=True,
                             text=True)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a read-only file system here: {mounted.stderr.strip()}")
    try:
        config = tmp_path / "config.yml"
        config.write_text(f"url: {forge.url}\ntoken: {forge.runner_token}\nwork_dir: {tmp_path}\nui_listen: \"off\"\n")
        job = forge.add_job(script="true", clone_url=f"{forge.url}/git/none.git", sha="0" * 40)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC"}
        r = subprocess.run([binary, "run", "--once", "--config", str(config)], env=env, capture_output=True,
                           text=True, timeout=30)
        assert r.returncode == 1, r.stderr
        assert r.stderr.startswith(f"vantrel-runner: spool directory {spool}: "), r.stderr
        assert f"read-only file system; {spool} is on a read-only file system: mount it writable" in r.stderr
        assert forge.requests() == []
        assert forge.job_state(job) == "queued"
    finally:
        subprocess.run(["umount", str(spool)], capture_output=True)
