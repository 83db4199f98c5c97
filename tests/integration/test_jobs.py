"""Whole jobs: the `run` service against the development forge, running
real job containers in Docker, from clone to the final report."""

import os
import signal
import subprocess
import time

import pytest

from conftest import BUSYBOX, enqueue_busybox_job

pytestmark = pytest.mark.usefixtures("docker_ready")


@pytest.fixture
def repo(forge):
    return forge.create_repo("demo", {"README.md": "hello from the repo\n"})


def add_job(forge, repo, script, **kwargs):
    url, sha = repo
    kwargs.setdefault("clone_url", url)
    kwargs.setdefault("sha", sha)
    kwargs.setdefault("image", BUSYBOX)
    return forge.add_job(script=script, **kwargs)


def run_once(start_runner, forge, job, settings=None, timeout=60):
    runner = start_runner(settings or {"concurrency": 1}, once=True)
    report = forge.wait_finished(job, timeout=timeout)
    assert runner.proc.wait(30) == 0
    runner._reader.join(5)
    return report, runner


def test_job_runs_clones_masks_and_uploads(start_runner, forge, repo, tmp_path):
    job = add_job(forge, repo, "cat README.md\necho \"secret=$TOKEN_VALUE\"\nmkdir -p out\necho built > out/a.txt\n",
                  env={"TOKEN_VALUE": "supersecretvalue", "CI_PROJECT_PATH": "g/demo"},
                  mask=["supersecretvalue"], ArtifactPaths=["out/a.txt"])
    report, runner = run_once(start_runner, forge, job)
    assert report == {"status": "success", "message": ""}
    lines = forge.logs(job).lines
    assert lines[0] == "section_start:prepare:Preparing the docker executor"
    assert "hello from the repo" in lines
    assert "secret=[MASKED]" in lines
    assert "supersecretvalue" not in forge.logs(job).text
    assert forge.artifacts(job) == {"out/a.txt": b"built\n"}
    assert any("msg=job id=1 name=" in line for line in runner.lines)
    assert any(line.endswith('msg="job done" id=1 status=success') for line in runner.lines)
    # cleanup_work is on by default: the workspace is gone.
    assert not os.path.exists(tmp_path / "work" / "1")
    assert forge.rejections() == []


@pytest.mark.parametrize("script,kwargs,message", [
    ("exit 3", {}, "container ended with an error: exit status 3"),
    ("true", {"ArtifactPaths": ["out/missing.txt"]}, "artifact out/missing.txt ontbreekt"),
    ("mkdir -p out/dir", {"ArtifactPaths": ["out/dir"]}, "artifact out/dir ontbreekt"),
    ("true", {"sha": "0" * 40}, None),
    ("true", {"image": "-v/:/host"}, 'image "-v/:/host": a reference must not begin with "-"'),
])
def test_failures_are_reported_with_their_reason(start_runner, forge, repo, script, kwargs, message):
    # A job number of its own: a job 1 of a test beside it on the daemon
    # would move this one to other container names, with a notice in its log.
    job = enqueue_busybox_job(forge, repo, script, **kwargs)
    report, _ = run_once(start_runner, forge, job)
    assert report["status"] == "failed"
    if message is None:  # a commit that does not exist
        assert report["message"].startswith(f"checkout {'0' * 40}: ")
    else:
        assert report["message"] == message
    assert forge.logs(job).lines[-1].startswith("section_end:") or script != "true"


def gits_on_path():
    """Every distinct git program on PATH (a build host may have its
    distribution's beside a newer one in /usr/local)."""
    found = {}
    for d in os.environ.get("PATH", "").split(os.pathsep) + ["/usr/bin"]:
        path = os.path.join(d, "git")
        if os.access(path, os.X_OK):
            found.setdefault(os.path.realpath(path), path)
    return sorted(found.values())


@pytest.mark.parametrize("git", gits_on_path())
def test_a_job_checks_out_with_every_git_on_the_host(start_runner, forge, repo, git):
    version = subprocess.run([git, "--version"], capture_output=True, text=True).stdout.strip()
    job = add_job(forge, repo, "cat README.md")
    runner = start_runner({"concurrency": 1}, once=True, extra_config=f"git: {git}\n")
    assert forge.wait_finished(job, timeout=60) == {"status": "success", "message": ""}, (version, forge.logs(job).text)
    assert "hello from the repo" in forge.logs(job).lines
    assert runner.proc.wait(30) == 0


def test_clone_failure_masks_the_runner_token(start_runner, forge, repo):
    bad_url = f"{forge.url}/git/missing-{forge.runner_token}.git"
    job = add_job(forge, repo, "true", clone_url=bad_url)
    report, _ = run_once(start_runner, forge, job)
    assert report["status"] == "failed"
    assert report["message"].startswith("clone: ")
    assert forge.runner_token not in report["message"]
    assert "[MASKED]" in report["message"]


def test_server_cancel_during_the_script(start_runner, forge, repo):
    job = add_job(forge, repo, "echo started\nsleep 60\n")
    runner = start_runner({"concurrency": 1}, once=True)
    forge.wait_for(lambda: "started" in forge.logs(job).lines, timeout=30)
    forge.cancel_job(job)
    report = forge.wait_finished(job, timeout=30)
    assert report == {"status": "canceled", "message": ""}
    assert runner.proc.wait(30) == 0


def test_time_limit_fails_the_job_with_its_source(start_runner, forge, repo):
    job = add_job(forge, repo, "sleep 60", timeout_seconds=2)
    report, _ = run_once(start_runner, forge, job)
    assert report == {"status": "failed", "message": "job_execution_timeout: Job timed out after 2s "
                                                     "(limit: server default (ci.timeout_seconds))"}


@pytest.mark.parametrize("endpoint,status,body,kwargs,message", [
    ("inputs", 404, b"", {}, "artifacts: inputs: 404"),
    ("artifacts", 413, b"too large\n", {"ArtifactPaths": ["out/a.txt"]}, "artifacts upload: 413 too large"),
])
def test_transfer_failures(start_runner, forge, repo, endpoint, status, body, kwargs, message):
    forge.fail(endpoint, status, body)
    job = add_job(forge, repo, "mkdir -p out\necho x > out/a.txt", **kwargs)
    report, _ = run_once(start_runner, forge, job)
    assert report == {"status": "failed", "message": message}


def test_inputs_are_unpacked_into_the_workspace(start_runner, forge, repo):
    job = add_job(forge, repo, "cat dist/from-earlier.txt")
    forge.set_inputs(job, {"dist/from-earlier.txt": "earlier job output\n"})
    report, _ = run_once(start_runner, forge, job)
    assert report["status"] == "success", report
    assert "earlier job output" in forge.logs(job).lines


def test_no_artifacts_means_no_upload(start_runner, forge, repo):
    job = add_job(forge, repo, "true")
    report, _ = run_once(start_runner, forge, job)
    assert report["status"] == "success"
    assert forge.requests(endpoint="artifacts") == []


def test_failed_log_post_is_sent_again(start_runner, forge, repo):
    forge.fail("log", 503, b"busy", count=2)
    job = add_job(forge, repo, "echo one\nsleep 3\necho two")
    report, _ = run_once(start_runner, forge, job)
    assert report["status"] == "success"
    lines = forge.logs(job).lines
    assert lines.index("one") < lines.index("two")
    assert lines.count("one") == 1


def test_failed_finish_report_is_logged(start_runner, forge, repo):
    forge.fail("finish", 500, b"db down")
    job = add_job(forge, repo, "true")
    runner = start_runner({"concurrency": 1}, once=True)
    line = runner.wait_line("msg=finish", timeout=60)
    assert f"level=ERROR msg=finish job={job} " in line
    assert 'err="/api/v1/runner/jobs/%d/finish: 500 db down"' % job in line
    assert runner.proc.wait(30) == 0


def test_workspace_stays_without_cleanup(start_runner, forge, repo, tmp_path):
    job = add_job(forge, repo, "echo kept > kept.txt")
    report, _ = run_once(start_runner, forge, job, {"concurrency": 1, "cleanup_work": False})
    assert report["status"] == "success"
    assert (tmp_path / "work" / str(job) / "kept.txt").read_text() == "kept\n"
    assert (tmp_path / "work" / str(job) / "README.md").exists()


@pytest.mark.parametrize("do_not_interrupt,status", [(True, "success"), (False, "failed")])
def test_shutdown_during_a_job(start_runner, forge, repo, do_not_interrupt, status):
    job = add_job(forge, repo, "echo started\nsleep 4\necho finished", DoNotInterrupt=do_not_interrupt)
    runner = start_runner({"concurrency": 1})
    forge.wait_for(lambda: "started" in forge.logs(job).lines, timeout=30)
    runner.proc.send_signal(signal.SIGTERM)
    time.sleep(0.5)
    runner.proc.send_signal(signal.SIGTERM)  # a second signal is absorbed
    report = forge.wait_finished(job, timeout=30)
    assert report["status"] == status
    if not do_not_interrupt:
        # The stop is named, not the kill of the docker client it caused.
        assert report["message"] == "runner_system_failure: the runner was stopped while the job ran"
    assert runner.proc.wait(30) == 0


DIRECTORY_NOTICE = 'WARNING: cache path ".ccache" is a directory; only files are cached, so nothing was saved for it'


def test_a_directory_cache_path_is_noticed_once_and_nothing_of_it_cached(start_runner, forge, repo, tmp_path):
    cache = {"repo_id": 6, "CacheKey": "cc", "CachePaths": [".ccache", "out.bin", ".ccache"]}
    make = "mkdir -p .ccache/0a && echo object > .ccache/0a/x.o\n"
    first = add_job(forge, repo, make + "echo built > out.bin\n", **cache)
    report, _ = run_once(start_runner, forge, first)
    assert report == {"status": "success", "message": ""}, forge.logs(first).text
    lines = forge.logs(first).lines
    assert [ln for ln in lines if ".ccache" in ln] == [DIRECTORY_NOTICE], lines
    # Only the file is kept.
    cached = tmp_path / "cache" / "6" / "cc"
    assert sorted(p.relative_to(cached).as_posix() for p in cached.rglob("*")) == ["out.bin"]

    second = add_job(forge, repo, "cat out.bin\nls .ccache || echo no ccache here\n" + make, **cache)
    report, _ = run_once(start_runner, forge, second)
    assert report == {"status": "success", "message": ""}, forge.logs(second).text
    lines = forge.logs(second).lines
    assert "built" in lines and "no ccache here" in lines, lines
    assert [ln for ln in lines if "cache path" in ln] == [DIRECTORY_NOTICE], lines
    assert sorted(p.relative_to(cached).as_posix() for p in cached.rglob("*")) == ["out.bin"]
