"""A runner that stops while a job runs cuts no job: the next start takes up
the job containers it left (adopt_jobs), follows them from where the
forge's log ends, and finishes the jobs as if nothing had happened. Only
when that is impossible does the start report the job as cut off."""

import os
import re
import signal
import subprocess
import time

import pytest

from conftest import enqueue_busybox_job, files_holding, labelled, runner_id
from devforge import service

pytestmark = pytest.mark.usefixtures("docker_ready")

BUSYBOX = "vantrel-test/busybox:latest"
STOPPED = "the runner stopped while the job was running"
SECRET = "adopt-secret-value-1"     # a variable's value, masked
MASK_ONLY = "mask-only-value-2"      # masked, and in no variable
LINES = 80                           # one every 0.1 s


@pytest.fixture
def repo(forge):
    return forge.create_repo("adopt", {"README.md": "adopt\n"})


@pytest.fixture
def clean(forge, tmp_path):
    """This runner's containers and networks go afterwards, whatever the test left."""
    yield
    containers, networks = labelled(runner_id(forge.url, str(tmp_path)))
    if containers:
        subprocess.run(["docker", "rm", "-f", *containers], capture_output=True)
    if networks:
        subprocess.run(["docker", "network", "rm", *networks], capture_output=True)


def numbered_script(count=LINES, step="sleep 0.1", before="", after=""):
    """Prints "line N <secret> <mask-only>" for N = 1..count, then writes the
    artifact out/a.txt."""
    return (f"{before}i=1; while [ $i -le {count} ]; do echo \"line $i $SECRET_VALUE {MASK_ONLY}\"; "
            f"i=$((i+1)); {step}; done\n{after}mkdir -p out && echo built > out/a.txt\n")


def numbers(lines):
    rx = re.compile(r"line (\d+) \[MASKED\] \[MASKED\]")
    return [int(m.group(1)) for m in map(rx.fullmatch, lines) if m]


def container_state(job):
    r = subprocess.run(["docker", "container", "inspect", "--format", "{{.State.Status}}", f"vantrel-job-{job}"],
                       capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 else ""


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, what
        time.sleep(0.1)


def queue(forge, repo, script, **kwargs):
    kwargs.setdefault("env", {"SECRET_VALUE": SECRET, "CI_PROJECT_PATH": "demo/adopt"})
    kwargs.setdefault("mask", [SECRET, MASK_ONLY])
    kwargs.setdefault("ArtifactPaths", ["out/a.txt"])
    return enqueue_busybox_job(forge, repo, script, **kwargs)


def between_posts(forge, job):
    """Waits until the job's last log post is 0.3 s old: its reply was read
    by now, and the next post is some 0.7 s away. (A kill while a post is in
    flight may send its lines twice: the forge took them, the runner never
    heard so.)"""
    while True:
        posts = [p for p in forge.requests(endpoint="log") if p.job_id == job]
        if posts and posts[-1].status is not None and time.time() - posts[-1].time >= 0.3:
            return
        time.sleep(0.02)


def kill_mid_job(forge, runner, job, at_line):
    """Waits until `at_line` lines reached the forge, then SIGKILLs the
    runner between two of its log posts."""
    forge.wait_for(lambda: len(numbers(forge.logs(job).lines)) >= at_line, timeout=90)
    between_posts(forge, job)
    runner.proc.send_signal(signal.SIGKILL)
    runner.proc.wait(10)


def assert_finished_whole(forge, job, tmp_path, count=LINES):
    report = forge.wait_finished(job, timeout=120)
    assert report == {"status": "success", "message": ""}, forge.logs(job).text[-2000:]
    lines = forge.logs(job).lines
    assert numbers(lines) == list(range(1, count + 1)), lines  # every line once, in order
    assert SECRET not in forge.logs(job).text and MASK_ONLY not in forge.logs(job).text
    assert forge.artifacts(job) == {"out/a.txt": b"built\n"}
    wait_until(lambda: labelled(runner_id(forge.url, str(tmp_path))) == ([], []), 30, "no container or network left")
    wait_until(lambda: not (tmp_path / "spool" / str(job)).exists(), 30, "the spool went")


@pytest.mark.parametrize("variant", ["running", "ended-meanwhile", "with-a-service"])
def test_a_job_survives_a_killed_runner(start_runner, forge, repo, tmp_path, clean, variant):
    kwargs = {}
    script = numbered_script()
    if variant == "with-a-service":
        # The job talks to its service before and after the restart.
        page = "mkdir /www && echo svc-page > /www/index.html && exec httpd -f -p 80 -h /www"
        kwargs["Services"] = [service(BUSYBOX, alias="svc", entrypoint=["sh", "-c"], command=[page])]
        fetch = ("n=0; until wget -qO- http://svc/ > /tmp/page; do n=$((n+1)); [ $n -ge 150 ] && exit 1; "
                 "sleep 0.2; done; cat /tmp/page\n")
        script = numbered_script(before=fetch, after=fetch)
    job = queue(forge, repo, script, **kwargs)
    runner = start_runner({"concurrency": 1})
    kill_mid_job(forge, runner, job, at_line=20)
    assert container_state(job) == "running"
    # Nothing of the job's own is at rest: no file of the data directory
    # holds the variable's secret value.
    assert files_holding(str(tmp_path / "spool"), [SECRET.encode()]) == []
    if variant == "ended-meanwhile":
        wait_until(lambda: container_state(job) == "exited", 60, "the container ended")
    else:
        time.sleep(1.5)  # lines are written while no runner runs
    restarted = start_runner({"concurrency": 1})
    restarted.wait_line(f'msg="adopt job" id={job}', timeout=60)
    assert_finished_whole(forge, job, tmp_path)
    if variant == "with-a-service":
        assert forge.logs(job).lines.count("svc-page") == 2
    assert restarted.stop() == 0
    assert not any(f'msg="recover job" id={job}' in line for line in restarted.lines)


def test_nothing_the_forge_accepted_is_sent_again(start_runner, forge, repo, tmp_path, clean):
    job = queue(forge, repo, numbered_script())
    runner = start_runner({"concurrency": 1})
    kill_mid_job(forge, runner, job, at_line=30)
    before = "".join(forge.logs(job).posts)
    restarted = start_runner({"concurrency": 1})
    assert_finished_whole(forge, job, tmp_path)
    # The forge's log is the old posts followed by new ones that start
    # right after the last line it had.
    after = forge.logs(job).posts
    assert "".join(after).startswith(before)
    assert restarted.stop() == 0


def test_another_runner_on_the_daemon_leaves_the_job_alone(binary, start_runner, forge, repo, tmp_path, clean):
    job = queue(forge, repo, numbered_script())
    runner = start_runner({"concurrency": 1})
    kill_mid_job(forge, runner, job, at_line=15)
    # A runner of another data directory starts (and removes its own
    # leftovers) and stops: the job's container is not its own.
    other_dir = tmp_path / "other"
    other_dir.mkdir()
    from conftest import Runner
    other = Runner(binary, str(other_dir), forge.url, forge.runner_token, {"concurrency": 0})
    try:
        other.wait_line('msg="vantrel-runner started"', timeout=30)
        assert other.stop() == 0
    finally:
        if other.proc.poll() is None:
            other.proc.kill()
    assert container_state(job) == "running"
    restarted = start_runner({"concurrency": 1})
    assert_finished_whole(forge, job, tmp_path)
    assert restarted.stop() == 0


@pytest.mark.parametrize("case", ["container-removed", "adopt-jobs-off", "time-limit-passed"])
def test_a_job_that_cannot_be_adopted_is_reported_cut_off(start_runner, forge, repo, tmp_path, clean, case):
    settings = {"concurrency": 1}
    kwargs = {}
    if case == "time-limit-passed":
        kwargs["timeout_seconds"] = 5
    job = queue(forge, repo, numbered_script(count=600), **kwargs)
    runner = start_runner(settings)
    kill_mid_job(forge, runner, job, at_line=10)
    if case == "container-removed":
        subprocess.run(["docker", "rm", "-f", f"vantrel-job-{job}"], capture_output=True)
    elif case == "adopt-jobs-off":
        settings["adopt_jobs"] = False
    else:
        # The limit passes while no runner runs; the container goes on.
        time.sleep(5)
        assert container_state(job) == "running"
    restarted = start_runner(settings)
    report = forge.wait_finished(job, timeout=60)
    assert report == {"status": "failed", "message": STOPPED}
    assert not any(f'msg="adopt job" id={job}' in line for line in restarted.lines)
    if case != "adopt-jobs-off":
        assert any(f'msg="job not adopted" id={job}' in line for line in restarted.lines), restarted.lines
    # A container left running is removed as a leftover.
    wait_until(lambda: container_state(job) == "", 30, "the container removed")
    assert restarted.stop() == 0


def test_the_forges_cancel_reaches_an_adopted_job(start_runner, forge, repo, tmp_path, clean):
    job = queue(forge, repo, numbered_script(count=600))
    runner = start_runner({"concurrency": 1})
    kill_mid_job(forge, runner, job, at_line=10)
    restarted = start_runner({"concurrency": 1})
    restarted.wait_line(f'msg="adopt job" id={job}', timeout=60)
    seen = len(numbers(forge.logs(job).lines))
    forge.wait_for(lambda: len(numbers(forge.logs(job).lines)) > seen + 5, timeout=60)  # it streams again
    forge.cancel_job(job)
    report = forge.wait_finished(job, timeout=60)
    assert report == {"status": "canceled", "message": ""}
    got = numbers(forge.logs(job).lines)
    assert got == list(range(1, len(got) + 1))
    wait_until(lambda: labelled(runner_id(forge.url, str(tmp_path))) == ([], []), 30, "no container or network left")
    assert restarted.stop() == 0


@pytest.mark.parametrize("adopt", [True, False], ids=["adopt-jobs", "adopt-jobs-off"])
def test_sighup_restarts_onto_the_binary_and_keeps_the_job(start_runner, forge, repo, tmp_path, clean, adopt):
    job = queue(forge, repo, numbered_script())
    runner = start_runner({"concurrency": 1, "adopt_jobs": adopt})
    forge.wait_for(lambda: len(numbers(forge.logs(job).lines)) >= 20, timeout=90)
    pid = runner.proc.pid
    between_posts(forge, job)
    runner.proc.send_signal(signal.SIGHUP)
    runner.wait_line('msg="vantrel-runner restarting"', timeout=30)
    # The same process, started again.
    wait_until(lambda: sum('msg="vantrel-runner started"' in line for line in runner.lines) == 2, 30,
               "a second start")
    assert runner.proc.poll() is None and runner.proc.pid == pid
    if adopt:
        assert any(f'msg="job left running" id={job}' in line for line in runner.lines)
        runner.wait_line(f'msg="adopt job" id={job}', timeout=60)
        assert_finished_whole(forge, job, tmp_path)
    else:
        # A restart without adoption ends the job as a stop does.
        assert forge.wait_finished(job, timeout=60) == {
            "status": "failed", "message": "runner_system_failure: the runner was stopped while the job ran"}
        assert container_state(job) == ""
    assert runner.stop() == 0


def test_a_second_process_on_the_data_directory_adopts_nothing(binary, start_runner, forge, repo, tmp_path, clean):
    job = queue(forge, repo, numbered_script())
    runner = start_runner({"concurrency": 1})
    kill_mid_job(forge, runner, job, at_line=15)
    restarted = start_runner({"concurrency": 1})
    restarted.wait_line(f'msg="adopt job" id={job}', timeout=60)
    # A second process on the same data directory is refused at its lock,
    # before it looks at a job.
    second = start_runner({"concurrency": 1})
    assert second.proc.wait(30) == 1
    assert not any("adopt" in line for line in second.lines), second.lines
    assert_finished_whole(forge, job, tmp_path)
    assert restarted.stop() == 0


def test_a_plain_stop_still_ends_the_job(start_runner, forge, repo, tmp_path, clean):
    job = queue(forge, repo, numbered_script(count=600))
    runner = start_runner({"concurrency": 1})
    forge.wait_for(lambda: len(numbers(forge.logs(job).lines)) >= 5, timeout=90)
    assert runner.stop() == 0
    report = forge.finish(job)
    assert report == {"status": "failed", "message": "runner_system_failure: the runner was stopped while the job ran"}
    assert container_state(job) == ""
    assert not os.path.exists(tmp_path / "spool" / str(job))
