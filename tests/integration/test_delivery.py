"""Every log line and every result reaches the forge: the log spool under
a burst of output, a forge that is down or stalls, a failed finish report,
a runner killed mid-job, and a job delivered twice."""

import os
import re
import signal
import subprocess
import sys
import time

import pytest

from conftest import enqueue_busybox_job

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "slowfs"))

from slowfs import SlowFS  # noqa: E402

pytestmark = pytest.mark.usefixtures("docker_ready")

STOPPED = "the runner stopped while the job was running"


@pytest.fixture
def repo(forge):
    return forge.create_repo("demo", {"README.md": "hello\n"})


@pytest.fixture
def add_job(forge, repo):
    """Queues a busybox job under a job number of its own, so that its
    container name clashes with no other test's on a shared daemon; the
    container is removed afterwards."""
    ids = []

    def add(script, **kwargs):
        job_id = enqueue_busybox_job(forge, repo, script, **kwargs)
        ids.append(job_id)
        return job_id

    yield add
    for job_id in ids:
        subprocess.run(["docker", "rm", "-f", f"vantrel-job-{job_id}"], capture_output=True)


def numbers(lines, pattern):
    """The numbers of the lines matching `pattern` (one group), in order."""
    rx = re.compile(pattern)
    return [int(m.group(1)) for m in map(rx.fullmatch, lines) if m]


def first_seen(values):
    """`values` without repeats, in order of first appearance."""
    seen, out = set(), []
    for v in values:
        if v not in seen:
            seen.add(v)
            out.append(v)
    return out


def test_a_burst_far_beyond_one_post_arrives_complete_and_in_order(start_runner, forge, add_job):
    count = 500_000  # about 50 MB of numbered lines, as fast as the job can print them
    pad = "x" * 90
    job = add_job(f"seq 1 {count} | sed 's/$/ {pad}/'")
    runner = start_runner({"concurrency": 1}, once=True)
    report = forge.wait_finished(job, timeout=240)
    assert report == {"status": "success", "message": ""}
    assert runner.proc.wait(60) == 0
    got = numbers(forge.logs(job).lines, r"(\d+) x+")
    assert got == list(range(1, count + 1))
    posts = forge.logs(job).posts
    assert max(len(p.encode()) for p in posts) <= 1 << 20  # sent in bounded chunks
    assert forge.rejections() == []
    assert not os.path.exists(os.path.join(runner.workdir, "spool", str(job)))


NOTICE = "[runner: this log"


def test_jobs_on_a_slow_spool_disk_arrive_whole_or_say_they_did_not(start_runner, forge, add_job, tmp_path):
    why = SlowFS.available()
    if why:
        pytest.skip(f"no slow FUSE file system for the spool: {why}")
    jobs, count, long_line = 8, 300_000, 200_000
    # Short lines as fast as the job can print them, one line far longer
    # than the sink keeps whole, and the end mark the tail must carry.
    script = f"seq 1 {count}\nhead -c {long_line} /dev/zero | tr '\\0' x\necho\necho END"
    ids = [add_job(script) for _ in range(jobs)]
    backing, mnt = tmp_path / "slow-backing", tmp_path / "slow-mnt"
    backing.mkdir()
    mnt.mkdir()
    with SlowFS(str(backing), str(mnt), write_us=300):
        (tmp_path / "spool").symlink_to(mnt)  # every job's spool on the slow disk
        runner = start_runner({"concurrency": jobs})
        reports = {job: forge.wait_finished(job, timeout=600) for job in ids}
        assert runner.stop(timeout=60) == 0
    assert (tmp_path / "spool").is_symlink()  # the spool stayed on the slow disk throughout
    for job in ids:
        lines = forge.logs(job).lines
        complete = (numbers(lines, r"(\d+)") == list(range(1, count + 1))
                    and sum(len(line) for line in lines if set(line) == {"x"}) == long_line
                    and "END" in lines and lines.index("END") > lines.index(str(count)))
        noticed = [line for line in lines if line.startswith(NOTICE)]
        # Plain success only over a whole log; a log the runner could not
        # make whole says so in a notice.
        assert complete or noticed or reports[job]["status"] != "success", (job, reports[job], lines[-3:])
        assert complete or noticed, (job, reports[job], lines[-3:])
    assert forge.rejections() == []


def lossy_client(tmp_path, logs_fail=False):
    """A Docker client that passes on all but the last 100,000 bytes of a
    `docker run`'s standard output, as a client whose reader lagged at the
    container's exit does; with `logs_fail`, `docker logs` fails as with a
    log driver that cannot be read."""
    path = tmp_path / "lossy-docker"
    logs = ('if [ "$1" = logs ]; then echo "Error response from daemon: configured logging driver does '
            'not support reading" >&2; exit 1; fi\n') if logs_fail else ""
    path.write_text("#!/bin/sh\n" + logs +
                    'if [ "$1" = run ]; then\n'
                    '  out=$(mktemp); docker "$@" > "$out"; rc=$?\n'
                    '  head -c -100000 "$out"; rm -f "$out"; exit $rc\n'
                    "fi\n"
                    'exec docker "$@"\n')
    path.chmod(0o755)
    return str(path)


@pytest.mark.parametrize("logs_fail", [False, True], ids=["daemon-log", "no-daemon-log"])
def test_a_tail_the_docker_client_dropped_is_fetched_or_noticed(start_runner, forge, add_job, tmp_path, logs_fail):
    count = 100_000
    job = add_job(f"seq 1 {count}\necho END")
    runner = start_runner({"concurrency": 1}, once=True,
                          extra_config=f"docker: {lossy_client(tmp_path, logs_fail)}\n")
    report = forge.wait_finished(job, timeout=120)
    assert runner.proc.wait(60) == 0
    lines = forge.logs(job).lines
    noticed = [line for line in lines if line.startswith(NOTICE)]
    if not logs_fail:
        # The daemon's log of the container gave the rest, once, in order.
        assert report == {"status": "success", "message": ""}
        assert numbers(lines, r"(\d+)") == list(range(1, count + 1))
        assert lines[-1] == "END" and noticed == []
        assert any("msg=\"job log completed from the daemon's log\"" in line and f"job={job}" in line
                   for line in runner.lines), runner.lines
    else:
        # Nothing to take it from: the log says it may be short, and so
        # does the service log.
        assert "END" not in lines
        assert lines[-1].startswith(NOTICE) and "configured logging driver does not support reading" in lines[-1]
        assert any("msg=\"job log incomplete\"" in line and "level=WARN" in line for line in runner.lines)
    # The container went all the same.
    left = subprocess.run(["docker", "ps", "-aq", "--filter", f"name=^vantrel-job-{job}$"],
                          capture_output=True, text=True)
    assert left.stdout.strip() == ""


def test_forge_down_while_the_job_ends_loses_no_line(start_runner, forge, add_job):
    job = add_job("i=0; while [ $i -lt 200 ]; do echo \"tick $i\"; i=$((i+1)); sleep 0.1; done")
    runner = start_runner({"concurrency": 1}, once=True)
    forge.wait_for(lambda: "tick 20" in forge.logs(job).lines, timeout=60)
    forge.stop()  # connections refused from now on
    time.sleep(30)  # the job ends meanwhile
    forge.start()
    report = forge.wait_finished(job, timeout=90)
    assert report == {"status": "success", "message": ""}
    ticks = numbers(forge.logs(job).lines, r"tick (\d+)")
    assert first_seen(ticks) == list(range(200))  # sent again maybe, lost never
    assert runner.proc.wait(60) == 0
    assert not os.path.exists(os.path.join(runner.workdir, "spool", str(job)))
    assert forge.rejections() == []


def test_a_503_on_the_first_finish_report_is_retried(start_runner, forge, add_job):
    forge.fail("finish", 503, "deploying")
    job = add_job("echo done")
    runner = start_runner({"concurrency": 1}, once=True)
    report = forge.wait_finished(job, timeout=90)
    assert report == {"status": "success", "message": ""}
    assert [r.status for r in forge.requests(endpoint="finish")] == [503, 200]
    assert runner.proc.wait(30) == 0
    errors = [line for line in runner.lines if "msg=finish" in line]
    assert len(errors) == 1 and "level=ERROR" in errors[0] and "503 deploying" in errors[0]


def test_a_stalled_log_post_is_followed_by_one_post_not_a_burst(start_runner, forge, add_job):
    job = add_job("echo before\nsleep 12\necho after")
    forge.delay("log", 6, job_id=job)  # the job's first post hangs for 6 s
    runner = start_runner({"concurrency": 1}, once=True)
    report = forge.wait_finished(job, timeout=90)
    assert report["status"] == "success"
    assert runner.proc.wait(30) == 0
    posts = forge.requests(endpoint="log")
    stalled = next(p for p in posts if p.fault == "delay")
    # While it hung, six ticks passed; after it returned only the next tick
    # of the grid posts, within the second that follows.
    returned = stalled.time + 6
    right_after = [p for p in posts if stalled.time < p.time < returned + 0.9]
    assert len(right_after) <= 1, [round(p.time - stalled.time, 2) for p in posts]
    lines = forge.logs(job).lines
    assert lines.index("before") < lines.index("after")


def test_a_heartbeat_that_never_answers_is_followed_by_more(start_runner, forge):
    runner = start_runner({"concurrency": 0})
    runner.wait_line('msg="vantrel-runner started"')
    forge.delay("heartbeat", 300)  # the first periodic heartbeat gets no answer
    # The first periodic heartbeat comes 6 to 54 s after the start; it
    # gives up after 30 s.
    warn = runner.wait_line("msg=heartbeat", timeout=100)
    assert "level=WARN" in warn and "deadline exceeded" in warn, warn
    # The next tick of the 30-second grid sends the next heartbeat.
    forge.wait_for(lambda: len(forge.requests(endpoint="heartbeat")) >= 3, timeout=45)
    beats = forge.requests(endpoint="heartbeat")
    assert beats[2].status == 200
    assert beats[2].time - beats[1].time >= 30
    assert runner.stop() == 0


def test_jobs_of_a_killed_runner_are_reported_at_the_next_start(start_runner, forge, add_job, tmp_path):
    job = add_job("i=0; while [ $i -lt 50 ]; do echo \"line $i\"; i=$((i+1)); done\nsleep 30")
    forge.fail("log", 503, count=None, job_id=job)  # nothing is accepted before the kill
    runner = start_runner({"concurrency": 1})
    spool = tmp_path / "spool" / str(job)

    def spooled():
        return b"".join(p.read_bytes() for p in spool.glob("*.log")) if spool.is_dir() else b""

    deadline = time.monotonic() + 60
    while b"\tline 49\n" not in spooled():
        assert time.monotonic() < deadline, "the job's lines never reached the spool"
        time.sleep(0.2)
    runner.proc.kill()
    runner.proc.wait(10)
    assert forge.finish(job) is None
    forge.clear_faults("log")
    subprocess.run(["docker", "rm", "-f", f"vantrel-job-{job}"], capture_output=True)

    restarted = start_runner({"concurrency": 1})
    report = forge.wait_finished(job, timeout=60)
    assert report == {"status": "failed", "message": STOPPED}
    assert first_seen(numbers(forge.logs(job).lines, r"line (\d+)")) == list(range(50))
    forge.wait_for(lambda: not spool.exists(), timeout=10)
    assert restarted.stop() == 0
    assert any(f"msg=\"recover job\" id={job} status=failed" in line for line in restarted.lines)


def test_a_restart_after_a_kill_sends_no_acknowledged_line_again(start_runner, forge, add_job):
    job = add_job("i=0; while [ $i -lt 600 ]; do echo \"line $i\"; i=$((i+1)); sleep 0.1; done")
    runner = start_runner({"concurrency": 1})
    forge.wait_for(lambda: len(numbers(forge.logs(job).lines, r"line (\d+)")) >= 25, timeout=60)
    runner.proc.send_signal(signal.SIGKILL)
    runner.proc.wait(10)
    before = forge.logs(job).posts
    subprocess.run(["docker", "rm", "-f", f"vantrel-job-{job}"], capture_output=True)

    restarted = start_runner({"concurrency": 1})
    report = forge.wait_finished(job, timeout=60)
    assert report == {"status": "failed", "message": STOPPED}
    got = numbers(forge.logs(job).lines, r"line (\d+)")
    assert len(got) >= 25
    assert first_seen(got) == list(range(max(got) + 1))  # in order, none skipped
    # Only the lines of a post that was in flight at the kill (accepted by
    # the forge, its reply never read) may arrive twice.
    in_flight = set(numbers([p for p in before if p][-1].splitlines(), r"\S+\tline (\d+)"))
    twice = sorted({n for n in got if got.count(n) > 1})
    assert set(twice) <= in_flight, twice
    assert all(got.count(n) <= 2 for n in got)
    assert restarted.stop() == 0


def test_a_second_delivery_of_a_running_job_is_not_started(start_runner, forge, add_job):
    job = add_job("echo started\nsleep 8\necho finished")
    runner = start_runner({"concurrency": 2})
    forge.wait_for(lambda: "started" in forge.logs(job).lines, timeout=60)
    forge.redeliver(job)
    warn = runner.wait_line(f"job {job} is running on this runner already", timeout=30)
    assert "level=WARN msg=poll" in warn
    report = forge.wait_finished(job, timeout=60)
    assert report == {"status": "success", "message": ""}
    assert len(forge.requests(endpoint="finish")) == 1
    lines = forge.logs(job).lines
    assert lines.count("started") == 1 and lines.count("finished") == 1
    assert runner.stop() == 0
