"""Runners on a Docker daemon that others use too. Two runner processes,
registered with two forges: the forges hand out the same job number at the
same moment, and both jobs, each with a service on its own network,
succeed. A classic build of someone else beside a runner at work keeps the
untagged images it works on, while the runner's own leftovers are still
pruned once old enough."""

import os
import random
import re
import subprocess
import tempfile
import time

import pytest

from conftest import BUSYBOX, Runner, docker, kill_all, labelled, remove_labelled, runner_id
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


def classic_build(tag, dockerfile):
    """Runs a classic (DOCKER_BUILDKIT=0) `docker build` of `dockerfile`,
    as another user of the daemon would; returns the finished process."""
    with tempfile.TemporaryDirectory() as ctx:
        with open(os.path.join(ctx, "Dockerfile"), "w") as f:
            f.write(dockerfile)
        env = dict(os.environ, DOCKER_BUILDKIT="0")
        return subprocess.run(["docker", "build", "--force-rm", "-t", tag, ctx], capture_output=True, text=True,
                              timeout=600, env=env)


def pruning_client(directory):
    """A Docker client for the runner that is the real one, except that it
    also writes what each `image prune` reports (the images it deleted) to
    the file it returns the path of."""
    log = os.path.join(directory, "pruned.log")
    wrapper = os.path.join(directory, "docker")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\n"
                "if [ \"$1\" = image ] && [ \"$2\" = prune ]; then\n"
                f"  out=$(docker \"$@\"); rc=$?; printf '%s\\n' \"$out\" >> '{log}'; printf '%s\\n' \"$out\"\n"
                "  exit $rc\n"
                "fi\n"
                "exec docker \"$@\"\n")
    os.chmod(wrapper, 0o755)
    return wrapper, log


def test_a_classic_build_beside_a_runner_at_work_keeps_its_untagged_images(binary, tmp_path, forge):
    # The classic builder commits an untagged image per step and starts the
    # next step from it; the first stage's last image stays untagged while
    # the second stage runs, until the copy from it. The runner prunes
    # dangling images after each of its jobs (the default settings).
    client, pruned_log = pruning_client(str(tmp_path))
    url, sha = forge.create_repo("beside", {"README.md": "hi\n"})
    r = Runner(binary, str(tmp_path), forge.url, forge.runner_token, {"concurrency": 2},
               extra_config=f"docker: {client}\n")
    rid = runner_id(forge.url, str(tmp_path))
    tag = f"vantrel-test/classic-beside-runner:{os.getpid()}"
    # Other runners (older ones, tests) on the daemon may prune without an
    # age and take the build's images too ("No such image", "unknown parent
    # image ID", "failed to get digest"): a round whose build lost an image
    # that this runner's prunes did not delete proves nothing and is made
    # again. This runner's own prunes must never delete one.
    rounds = 5
    try:
        r.wait_line("vantrel-runner started")
        for round_ in range(rounds):
            token = f"{os.getpid()}-{random.randint(0, 1 << 60)}"  # no step comes from the build cache
            dockerfile = (f"FROM {BUSYBOX} AS first\n"
                          f"RUN echo {token} > /token\n"
                          "RUN echo one > /one\n"
                          "RUN echo two > /two\n"
                          f"FROM {BUSYBOX}\n"
                          f"RUN echo {token} > /token\n"
                          "RUN sleep 2\n"
                          "RUN sleep 2\n"
                          "RUN sleep 2\n"
                          "COPY --from=first /one /one\n"
                          "RUN sleep 1\n"
                          "COPY --from=first /two /two\n"
                          "RUN cat /one /two\n")
            jobs = []
            for _ in range(25):
                job_id = random.randint(10_000_000_000, 99_999_999_999)
                forge.enqueue_job(job_payload(job_id, script="echo short\nsleep 1\n", image=BUSYBOX,
                                              clone_url=url, sha=sha))
                jobs.append(job_id)
            # Builds while the runner's jobs end one after another, each
            # followed by its prune.
            forge.wait_for(lambda: sum(forge.job_state(j) == "finished" for j in jobs) >= 2, timeout=120)
            before = sum(forge.job_state(j) == "finished" for j in jobs)
            built = classic_build(tag, dockerfile)
            during = sum(forge.job_state(j) == "finished" for j in jobs) - before
            for job_id in jobs:
                assert forge.wait_finished(job_id, 180)["status"] == "success", forge.logs(job_id).text
            output = built.stdout + built.stderr
            lost = r"(?:No such image: |unknown parent image ID |failed to get digest )sha256:([0-9a-f]{64})"
            missing = {i[:12] for i in re.findall(lost, output)}
            images = set(re.findall(r"---> ([0-9a-f]{12})\b", output)) | missing
            pruned = open(pruned_log).read() if os.path.exists(pruned_log) else ""
            deleted = {i[:12] for i in re.findall(r"deleted: sha256:([0-9a-f]{64})", pruned)}
            assert not images & deleted, (output, pruned)
            if built.returncode == 0:
                assert "one\ntwo" in built.stdout, built.stdout
                # The build did overlap the runner's work: jobs ended, and
                # their prunes ran, while it built.
                assert during >= 2, during
                break
            # Only an image lost to someone else's prune makes a round again.
            assert missing, output
        else:
            pytest.skip(f"each of {rounds} builds lost an image to prunes of other programs on the daemon "
                        "(none to this runner's)")
        assert r.stop() == 0
    finally:
        kill_all([r])
        remove_labelled(rid)
        docker("image", "rm", "-f", tag)


def test_the_runners_own_leftovers_are_pruned_once_old_enough(binary, tmp_path, forge):
    # A preset whose classic build fails at its last step leaves the image
    # of the step before it untagged: a leftover of this runner's own.
    age = 8
    token = f"{os.getpid()}-{random.randint(0, 1 << 60)}"
    preset = {"name": "vantrel-test/leftover", "dockerfile": f"FROM {BUSYBOX}\nRUN echo {token} > /token\nRUN exit 3\n"}
    settings = {"concurrency": 1, "presets": [preset]}
    client, pruned_log = pruning_client(str(tmp_path))
    config = f"prune_dangling_age_s: {age}\ndocker: {client}\n"
    env = {"DOCKER_BUILDKIT": "0"}
    url, sha = forge.create_repo("leftover", {"README.md": "hi\n"})

    def deleted_by_runner(image):
        pruned = open(pruned_log).read() if os.path.exists(pruned_log) else ""
        return re.search(rf"deleted: sha256:{image}", pruned) is not None

    runners = []
    leftover = None
    try:
        first = Runner(binary, str(tmp_path), forge.url, forge.runner_token, settings, extra_config=config,
                       once=True, env=env)
        runners.append(first)
        job_id = random.randint(10_000_000_000, 99_999_999_999)
        forge.enqueue_job(job_payload(job_id, script="true", image=preset["name"], clone_url=url, sha=sha))
        report = forge.wait_finished(job_id, 180)
        assert report["status"] == "failed" and report["message"].startswith("runner_system_failure: preset "), report
        # The classic builder names each step's image: the last one named
        # is the image of the step before the failing one.
        ids = re.findall(r"---> ([0-9a-f]{12})\b", report["message"])
        assert ids, report
        leftover = ids[-1]
        # --once: the process ends by itself after the job's clean-up.
        assert first.proc.wait(60) == 0
        # Younger than the age: the runner's own prune kept it.
        assert not deleted_by_runner(leftover), open(pruned_log).read()
        # Older runners on the daemon prune without an age.
        if docker("image", "inspect", leftover).returncode != 0:
            pytest.skip(f"the leftover {leftover} was pruned by another program on the daemon")
        time.sleep(age + 1)  # until it is older than the age

        second = Runner(binary, str(tmp_path), forge.url, forge.runner_token, settings, extra_config=config,
                        once=True, env=env)
        runners.append(second)
        job_id = random.randint(10_000_000_000, 99_999_999_999)
        forge.enqueue_job(job_payload(job_id, script="echo after", image=BUSYBOX, clone_url=url, sha=sha))
        assert forge.wait_finished(job_id, 180)["status"] == "success", forge.logs(job_id).text
        assert second.proc.wait(60) == 0
        if not deleted_by_runner(leftover):
            assert docker("image", "inspect", leftover).returncode != 0, f"{leftover} was not pruned"
            pytest.skip(f"the leftover {leftover} was pruned by another program on the daemon first: " + open(pruned_log).read())
    finally:
        kill_all(runners)
        remove_labelled(runner_id(forge.url, str(tmp_path)))
        if leftover:
            docker("image", "rm", "-f", leftover)
