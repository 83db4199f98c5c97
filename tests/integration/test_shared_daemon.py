"""Two runner processes, registered with two forges, on one Docker daemon:
the forges hand out the same job number at the same moment, and both jobs,
each with a service on its own network, succeed."""

import random

import pytest

from conftest import BUSYBOX, Runner, kill_all, labelled, remove_labelled, runner_id
from devforge import Forge, job_payload, service

pytestmark = pytest.mark.usefixtures("docker_ready")


def web_service(page):
    """A busybox service "svc" that serves `page` over HTTP on port 80."""
    script = f"mkdir /www && echo \"{page}\" > /www/index.html && exec httpd -f -p 80 -h /www"
    return service(BUSYBOX, alias="svc", entrypoint=["sh", "-c"], command=[script])


# Fetches the job's own service, then stays a while so that the other job,
# and its names, are there at the same time.
SCRIPT = ("i=0; until page=$(wget -qO- http://svc/); do i=$((i+1)); [ $i -ge 150 ] && exit 1; sleep 0.2; done\n"
          "echo \"page:$page\"\nsleep 3\n")


@pytest.fixture
def two_forges():
    with Forge(poll_hold=30.0) as a, Forge(poll_hold=30.0) as b:
        yield a, b


def test_the_same_job_number_from_two_forges_runs_on_both(binary, tmp_path, two_forges):
    forges = two_forges
    runners, ids = [], []
    try:
        for n, forge in enumerate(forges):
            workdir = tmp_path / f"runner{n}"
            workdir.mkdir()
            runners.append(Runner(binary, str(workdir), forge.url, forge.runner_token, {"concurrency": 1}))
            ids.append(runner_id(forge.url, str(workdir)))
        assert ids[0][:8] != ids[1][:8]
        for r in runners:
            r.wait_line("vantrel-runner started")

        job_id = random.randint(10_000_000_000, 99_999_999_999)
        for n, forge in enumerate(forges):
            url, sha = forge.create_repo(f"shared-{n}", {"README.md": "hi\n"})
            forge.enqueue_job(job_payload(job_id, script=SCRIPT, image=BUSYBOX, clone_url=url, sha=sha,
                                          Services=[web_service(f"forge-{n}")]))

        for n, forge in enumerate(forges):
            report = forge.wait_finished(job_id, timeout=180)
            lines = forge.logs(job_id).lines
            assert report == {"status": "success", "message": ""}, lines
            # Each job reached its own service, not the other's.
            assert f"page:forge-{n}" in lines, lines
            assert f"page:forge-{1 - n}" not in lines, lines
        # Everything of both jobs is gone again.
        for rid in ids:
            assert labelled(rid) == ([], []), rid
        for r in runners:
            assert r.stop() == 0
    finally:
        kill_all(runners)
        for rid in ids:
            remove_labelled(rid)
