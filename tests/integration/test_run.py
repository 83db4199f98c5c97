"""The `run` service against the development forge: start-up, worker
slots under the settings' concurrency and pause flag, back-off after
errors, and shutdown on a signal."""

import re
import signal
import socket
import time

import pytest

LINE = re.compile(r'^time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) level=(INFO|WARN|ERROR) msg=')


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_start_fails_when_server_unreachable(run_binary, tmp_path):
    port = closed_port()
    config = tmp_path / "config.yml"
    config.write_text(f"url: http://127.0.0.1:{port}/\ntoken: t\nwork_dir: {tmp_path}\nui_listen: \"off\"\n")
    r = run_binary("run", "--config", str(config))
    assert r.returncode == 1
    assert r.stdout == ""
    assert r.stderr == (f'vantrel-runner: cannot reach Vantrel: Post "http://127.0.0.1:{port}'
                        '/api/v1/runner/heartbeat": connect: connection refused\n')


def test_start_fails_on_rejected_token(binary, tmp_path, forge):
    from conftest import Runner
    runner = Runner(binary, str(tmp_path), forge.url, "wrong-token")
    code = runner.proc.wait(15)
    runner._reader.join(5)
    assert code == 1
    assert runner.lines[-1].startswith("vantrel-runner: cannot reach Vantrel: /api/v1/runner/heartbeat: 401")


def test_started_line_and_sigterm_ends_idle_runner(start_runner, forge):
    runner = start_runner({"concurrency": 3, "name": "blue runner"})
    line = runner.wait_line("msg=\"vantrel-runner started\"")
    assert LINE.match(line), line
    assert line.endswith(f' url={forge.url} name="blue runner" version=v0.2.0 concurrency=3'), line
    forge.wait_for(lambda: forge.polls_in_flight() == 3)
    assert forge.heartbeats()[0] == {"draining": False, "name": "blue runner"}
    started = time.monotonic()
    assert runner.stop(signal.SIGTERM) == 0
    assert time.monotonic() - started < 10
    # Every line the service wrote has the key=value form.
    assert all(LINE.match(line) for line in runner.lines), runner.lines


def test_concurrency_follows_the_settings_file(start_runner, forge):
    runner = start_runner({"concurrency": 2})
    forge.wait_for(lambda: forge.polls_in_flight() == 2)
    time.sleep(3)  # idle slots check every 2 s: none may join in the meantime
    assert forge.polls_in_flight() == 2
    runner.write_settings({"concurrency": 3})
    forge.wait_for(lambda: forge.polls_in_flight() == 3, timeout=6)
    runner.write_settings({"concurrency": 1})
    # Lowering it does not cut held requests short; the forge ends them.
    assert runner.stop() == 0


@pytest.mark.parametrize("settings,polls", [({"concurrency": 100}, 64), ({"concurrency": 0}, 0)])
def test_concurrency_is_capped_at_64_slots(start_runner, forge, settings, polls):
    runner = start_runner(settings)
    runner.wait_line("vantrel-runner started")
    if polls:
        forge.wait_for(lambda: forge.polls_in_flight() == polls, timeout=20)
    time.sleep(3)
    assert forge.polls_in_flight() == polls
    assert runner.stop() == 0


def test_paused_runner_only_sends_heartbeats(start_runner, forge):
    runner = start_runner({"concurrency": 2, "paused": True})
    runner.wait_line("vantrel-runner started")
    assert forge.heartbeats()[0]["draining"] is True
    # The periodic heartbeat comes 6 to 54 s after the start (the grid's
    # phase is the runner's own) and keeps saying so.
    forge.wait_for(lambda: len(forge.heartbeats()) >= 2, timeout=65)
    assert all(h["draining"] is True for h in forge.heartbeats())
    assert forge.requests(endpoint="request") == []
    runner.write_settings({"concurrency": 2, "paused": False})
    forge.wait_for(lambda: forge.polls_in_flight() == 2, timeout=6)
    assert runner.stop() == 0


def test_error_reply_logs_warning_and_backs_off(start_runner, forge):
    forge.fail("request", 503, b"maintenance\n", count=1)
    runner = start_runner({"concurrency": 1})
    line = runner.wait_line("msg=poll")
    assert line.endswith(' level=WARN msg=poll err="request: 503 maintenance"'), line
    forge.wait_for(lambda: len(forge.requests(endpoint="request")) >= 2, timeout=15)
    first, second = forge.requests(endpoint="request")[:2]
    # A wait spread around 5 s (1 to 9 s), not an immediate poll.
    assert 0.9 <= second.time - first.time <= 10
    assert runner.stop() == 0


def test_quick_204_replies_are_polled_again_at_once(start_runner, forge):
    forge.poll_hold = 0
    runner = start_runner({"concurrency": 1})
    forge.wait_for(lambda: len(forge.requests(endpoint="request")) >= 5, timeout=10)
    assert runner.stop() == 0


def test_undecodable_payload_is_not_reported(start_runner, forge):
    forge.enqueue_job(b'{"job_id": "not a number"}')
    runner = start_runner({"concurrency": 1})
    line = runner.wait_line("msg=poll")
    assert "json: cannot unmarshal string into field job_id of type int64" in line
    assert forge.finished_jobs() == []
    assert runner.stop() == 0


def test_once_reports_job_and_exits(start_runner, forge):
    # A job whose repository cannot be cloned still ends in a report, and
    # --once ends the service after it.
    job = forge.add_job(script="echo hi", clone_url=f"{forge.url}/git/none.git", sha="0" * 40)
    runner = start_runner({"concurrency": 1}, once=True)
    report = forge.wait_finished(job)
    assert report["status"] == "failed"
    assert report["message"].startswith("clone: ")
    assert runner.proc.wait(15) == 0
    assert any(line.endswith(f'msg="job done" id={job} status=failed') for line in runner.lines)
