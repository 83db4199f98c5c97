"""Pausing through the local API while the forge holds a job request open:
once the pause says "safe_to_upgrade", no job starts."""

import json
import time

from conftest import kill_all
from test_console_http import ConsoleRunner, free_port


def test_no_job_starts_after_pause_says_safe_to_upgrade(binary, tmp_path, forge):
    # The forge fixture holds a job request open for up to 30 s.
    runner = ConsoleRunner(binary, str(tmp_path / "a"), forge, free_port(), {"concurrency": 1})
    try:
        runner.wait_line('msg="web UI" url=')
        forge.wait_for(lambda: forge.polls_in_flight() == 1)
        auth = {"Authorization": "Bearer " + runner.token()}
        r, body = runner.request("POST", "/api/pause", "", auth)
        assert r.status == 200
        reply = json.loads(body)
        assert reply["paused"] is True and reply["active_jobs"] == 0
        # The flag may stay false while an ended request closes; scripts ask
        # again until it turns true.
        deadline = time.monotonic() + 30
        while not reply["safe_to_upgrade"]:
            assert time.monotonic() < deadline, reply
            time.sleep(0.2)
            reply = json.loads(runner.request("GET", "/api/status", headers=auth)[1])
        # A job now: the forge answers the request it still holds open with
        # it at once, unless the runner has gone from that request.
        job = forge.add_job(script="true", clone_url=f"{forge.url}/git/none.git", sha="0" * 40)
        forge.wait_for(lambda: forge.polls_in_flight() == 0)
        assert forge.job_state(job) == "queued"
        status = json.loads(runner.request("GET", "/api/status", headers=auth)[1])
        assert (status["active_jobs"], status["safe_to_upgrade"]) == (0, True)
        assert not any('msg=poll' in line for line in runner.lines), runner.lines
        # Resumed, the runner takes the job.
        r, _ = runner.request("POST", "/api/resume", "", auth)
        assert r.status == 200
        report = forge.wait_finished(job, timeout=60)
        assert report["status"] == "failed" and report["message"].startswith("clone: ")
        assert runner.stop() == 0
    finally:
        kill_all([runner])
