"""What a job can make the host's Docker client do: variables that the
runner's own environment holds too, variables that the client reads
itself, values that must never rest on disk, the containers a killed
runner leaves behind, and a job delivered twice."""

import os
import secrets
import signal
import time

import pytest

from conftest import BUSYBOX, Runner, docker, enqueue_busybox_job, files_holding, kill_all, labelled, remove_labelled, runner_id
from devforge import service

pytestmark = pytest.mark.usefixtures("docker_ready")


def running(container):
    r = docker("container", "inspect", "--format", "{{.State.Running}}", container)
    return r.returncode == 0 and r.stdout.strip() == "true"


@pytest.fixture
def repo(forge):
    return forge.create_repo("hostile-docker", {"README.md": "hi\n"})


@pytest.fixture
def runners(binary, forge, tmp_path):
    """Starts runners, each in a data directory of its own under tmp_path
    (named by `name`); kills them afterwards and removes the containers and
    networks that carry their labels (theirs alone)."""
    started, ids = [], set()

    def start(name, env=None, settings=None):
        workdir = tmp_path / name
        (workdir / "tmp").mkdir(parents=True, exist_ok=True)
        full_env = {"TMPDIR": str(workdir / "tmp")}
        full_env.update(env or {})
        r = Runner(binary, str(workdir), forge.url, forge.runner_token, settings or {"concurrency": 1}, env=full_env)
        r.id = runner_id(forge.url, str(workdir))
        started.append(r)
        ids.add(r.id)
        return r

    yield start
    kill_all(started)
    for rid in ids:
        remove_labelled(rid)


@pytest.fixture
def queue(forge, repo):
    """Queues a busybox job under a job number of its own, so that its
    container and network names clash with no other test's on a shared
    daemon."""

    return lambda script, **kwargs: enqueue_busybox_job(forge, repo, script, **kwargs)


def web_service(alias, variables, page):
    """A busybox service that serves `page` (a shell word, expanded in the
    service container) over HTTP on port 80."""
    script = f"mkdir /www && echo \"{page}\" > /www/index.html && exec httpd -f -p 80 -h /www"
    return service(BUSYBOX, alias=alias, entrypoint=["sh", "-c"], command=[script], variables=variables)


FETCH_SVC = ("i=0; until page=$(wget -qO- http://svc/); do i=$((i+1)); [ $i -ge 150 ] && exit 1; sleep 0.2; done; "
             "echo \"$page\"\n")


def test_a_job_value_replaces_the_runners_own_for_job_and_service(runners, forge, queue):
    host_value = "host-only-" + secrets.token_hex(8)
    runner = runners("r", env={"CLOUD_TOKEN": host_value, "PLAIN_HOST_VAR": host_value})
    job = queue("echo \"job:$CLOUD_TOKEN\"\necho \"unset:${PLAIN_HOST_VAR:-none}\"\n" + FETCH_SVC,
                env={"CLOUD_TOKEN": "job-value"},
                Services=[web_service("svc", {"CLOUD_TOKEN": "svc-value"}, "svc:$CLOUD_TOKEN")])
    report = forge.wait_finished(job, timeout=120)
    lines = forge.logs(job).lines
    assert report == {"status": "success", "message": ""}, lines
    assert "job:job-value" in lines
    assert "svc:svc-value" in lines
    # A name the job did not declare does not reach the container at all.
    assert "unset:none" in lines
    assert host_value not in forge.logs(job).text
    assert runner.stop() == 0


def test_multi_line_and_client_read_names_reach_the_container(runners, forge, queue):
    auth_json = '{\n  "auths": {\n    "registry.example": {"auth": "dXNlcjpwYXNz"}\n  }\n}'
    pem = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUb3Zl\ncmx5LWxvbmc=\n-----END CERTIFICATE-----\n"
    runner = runners("r")
    # DOCKER_HOST and DOCKER_AUTH_CONFIG are read by the client itself: had
    # they reached it, it would have gone to a port where no daemon listens.
    reserved = {"DOCKER_HOST": "tcp://127.0.0.1:9", "DOCKER_AUTH_CONFIG": '{"auths": {}}',
                "DOCKER_TLS_VERIFY": "1"}
    ok = queue("mkdir out\nprintf '%s' \"$DOCKER_AUTH_JSON\" > out/auth.json\n"
               "printf '%s' \"$DOCKER_REGISTRY_CA\" > out/ca.pem\n"
               "printf '%s|%s|%s' \"$DOCKER_HOST\" \"$DOCKER_AUTH_CONFIG\" \"$DOCKER_TLS_VERIFY\" > out/reserved.txt\n",
               env={"DOCKER_AUTH_JSON": auth_json, "DOCKER_REGISTRY_CA": pem, **reserved},
               ArtifactPaths=["out/auth.json", "out/ca.pem", "out/reserved.txt"])
    report = forge.wait_finished(ok, timeout=120)
    assert report == {"status": "success", "message": ""}, forge.logs(ok).lines
    assert forge.artifacts(ok) == {
        "out/auth.json": auth_json.encode(),
        "out/ca.pem": pem.encode(),
        "out/reserved.txt": b'tcp://127.0.0.1:9|{"auths": {}}|1',
    }

    # A name the client reads cannot carry a multi-line value: an env file
    # holds one line per variable.
    refused = queue("echo should-not-run", env={"DOCKER_AUTH_CONFIG": auth_json})
    report = forge.wait_finished(refused, timeout=120)
    assert report == {"status": "failed", "message": "variable DOCKER_AUTH_CONFIG: "
                                                     "a multi-line value cannot be passed to the container"}
    assert "should-not-run" not in forge.logs(refused).lines
    assert runner.stop() == 0


def test_a_line_break_in_a_variable_name_fails_the_job_and_copies_nothing(runners, forge, queue):
    # A name the client reads itself went into the env file as it was: its
    # line breaks made a bare line "VT3_HOST", and for a bare name the
    # client copies its own environment's value, the runner's, into the
    # container.
    host_value = "runner-only-" + secrets.token_hex(8)
    runner = runners("r", env={"VT3_HOST": host_value})
    name = "LD_A\nVT3_HOST\nLD_B"
    script = "echo \"job:${VT3_HOST:-unset}\"\nenv\n"
    job = queue(script, env={name: "x"})
    svc_job = queue(script + FETCH_SVC, Services=[web_service("svc", {name: "x"}, "svc:${VT3_HOST:-unset}")])
    # The same name beside a bare-name pattern Podman would widen.
    pattern_job = queue(script, env={"VT3*": "x"})

    refused = 'variable "LD_A\\nVT3_HOST\\nLD_B": not a valid name (it holds a line break)'
    assert forge.wait_finished(job, timeout=120) == {"status": "failed", "message": refused}
    assert forge.wait_finished(svc_job, timeout=120) == {"status": "failed",
                                                         "message": f'service "{BUSYBOX}": {refused}'}
    assert forge.wait_finished(pattern_job, timeout=120) == {
        "status": "failed", "message": 'variable "VT3*": not a valid name (it holds "*")'}
    for j in (job, svc_job, pattern_job):
        text = forge.logs(j).text
        assert host_value not in text
        assert "job:" not in text  # no container ran
    assert not any(host_value in line for line in runner.lines)
    assert labelled(runner.id) == ([], [])
    assert runner.stop() == 0


def test_no_variable_value_rests_on_disk_after_the_runner_is_killed(runners, forge, queue, tmp_path):
    tag = secrets.token_hex(8)
    values = {
        "DB_PASSWORD": "plain-" + tag,                       # through the client's environment
        "DOCKER_HOST": f"tcp://reserved-{tag}.invalid:1",    # through the env-file pipe
        "HTTPS_PROXY": f"http://proxy-{tag}.invalid:1",
    }
    svc_values = {"SVC_PASSWORD": "svc-plain-" + tag, "DOCKER_CONFIG": f"/svc-reserved-{tag}"}
    runner = runners("r")
    job = queue("echo started\nsleep 300\n", env=values,
                Services=[service(BUSYBOX, alias="svc", command=["sleep", "300"], variables=svc_values)])
    forge.wait_for(lambda: "started" in forge.logs(job).lines, timeout=120)
    runner.proc.send_signal(signal.SIGKILL)
    runner.proc.wait(30)

    needles = [v.encode() for v in list(values.values()) + list(svc_values.values())]
    # The data directory and the runner's temporary directory (TMPDIR) are
    # both under tmp_path.
    assert files_holding(str(tmp_path), needles) == []


def test_leftovers_of_a_killed_runner_go_at_restart_and_another_runners_stay(runners, forge, queue, tmp_path):
    killed = runners("a")
    leftover_job = queue("echo started\nsleep 300\n",
                         Services=[service(BUSYBOX, alias="svc", command=["sleep", "300"])])
    forge.wait_for(lambda: "started" in forge.logs(leftover_job).lines, timeout=120)
    killed.proc.send_signal(signal.SIGKILL)
    killed.proc.wait(30)
    containers, networks = labelled(killed.id)
    assert len(containers) == 2 and len(networks) == 1, (containers, networks)

    # A second runner of the same forge, on the same daemon, with a job
    # that waits for the test.
    other = runners("b")
    waiting = queue("echo started\nuntil [ -f /workspace/go ]; do sleep 0.2; done\necho went on\n")
    forge.wait_for(lambda: "started" in forge.logs(waiting).lines, timeout=120)
    other_containers, _ = labelled(other.id)
    assert len(other_containers) == 1

    # The killed runner comes back with the same configuration, but for
    # the adoption of the job it left, which would keep its objects.
    restarted = runners("a", settings={"concurrency": 1, "adopt_jobs": False})
    assert restarted.id == killed.id
    deadline = time.monotonic() + 90
    while labelled(killed.id) != ([], []):
        assert time.monotonic() < deadline, f"leftovers still there: {labelled(killed.id)}"
        time.sleep(0.5)
    assert running(other_containers[0])

    open(os.path.join(other.workdir, "work", str(waiting), "go"), "w").close()
    assert forge.wait_finished(waiting, timeout=120) == {"status": "success", "message": ""}
    assert "went on" in forge.logs(waiting).lines
    assert restarted.stop() == 0
    assert other.stop() == 0


def test_a_duplicate_delivery_leaves_the_first_job_succeeding(runners, forge, queue):
    job = queue("echo started\nsleep 3\necho finished\n")
    forge.redeliver(job)  # queued twice before any runner asks
    runner = runners("r", settings={"concurrency": 2})
    report = forge.wait_finished(job, timeout=120)
    lines = forge.logs(job).lines
    assert report == {"status": "success", "message": ""}, lines
    assert lines.count("started") == 1 and lines.count("finished") == 1
    assert len(forge.requests(endpoint="finish")) == 1
    assert runner.stop() == 0


@pytest.mark.parametrize("script, status", [
    ("true", "success"),
    ("exit 3", "failed"),
    # The client's own failure status, given by the script: the runner
    # cannot tell it apart and looks for the container after the run.
    ("exit 125", "failed"),
    ("echo started; sleep 300", "canceled"),
])
def test_no_job_container_stays_after_the_job(runners, forge, queue, script, status):
    runner = runners("r")
    job = queue(script)
    if status == "canceled":
        forge.wait_for(lambda: "started" in forge.logs(job).lines, timeout=120)
        forge.cancel_job(job)
    report = forge.wait_finished(job, timeout=120)
    assert report["status"] == status, forge.logs(job).lines
    # The job has been reported; its container is gone by then, whichever
    # way the client ended.
    assert labelled(runner.id) == ([], [])
    assert runner.stop() == 0
