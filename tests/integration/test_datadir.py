"""The data directory at the start of `run`: one runner per directory,
and a runner that cannot use its directories does not start."""

import os
import subprocess

import pytest

from conftest import enqueue_busybox_job, labelled, runner_id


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
