"""Credentials in a clone address: a forge whose repositories demand a user
name and password hands them out inside `clone_url`. They must reach git
without ever standing on a command line, which every local user can read
in /proc/<pid>/cmdline, and never rest in the workspace, where the job and
its artifacts can read them."""

import base64
import os
import subprocess
import threading
import urllib.parse

import pytest

from conftest import BUSYBOX, files_holding
from test_jobs import run_once

pytestmark = pytest.mark.usefixtures("docker_ready")


class CmdlineSampler:
    """Reads the command line of every process on the host, over and over,
    until stopped; `seen` holds each distinct one (bytes, NUL-separated
    arguments)."""

    def __init__(self):
        self.seen = set()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        cmdline = f.read()
                except OSError:
                    continue  # ended meanwhile
                if cmdline:
                    self.seen.add(cmdline)
            self._stop.wait(0.002)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(10)


def with_credentials(url, user, password):
    quoted = urllib.parse.quote(user, safe="") + ":" + urllib.parse.quote(password, safe="")
    return url.replace("http://", f"http://{quoted}@", 1)


def test_clone_credentials_reach_no_command_line_and_not_the_workspace(start_runner, forge, tmp_path):
    user, password = "ci@corp", "pa:ss@w/rd%-" + os.urandom(8).hex()
    forge.git_credentials = (user, password)
    url, sha = forge.create_repo("private", {"README.md": "private sources\n"})
    # Each git request waits a while, so that git and its helpers live long
    # enough for the sampler to read their command lines.
    forge.delay("git", 0.5, count=None)
    job = forge.add_job(clone_url=with_credentials(url, user, password), sha=sha, image=BUSYBOX,
                        script="cat README.md\ncat .git/config\n")
    needles = [password.encode(), urllib.parse.quote(password, safe="").encode(),
               base64.b64encode(f"{user}:{password}".encode())]

    with CmdlineSampler() as sampler:
        report, runner = run_once(start_runner, forge, job, settings={"concurrency": 1, "cleanup_work": False})

    leaked = [c for c in sampler.seen if any(n in c for n in needles)]
    assert leaked == []
    # The sampler saw the clone and git's HTTP helper, with the address
    # without its credentials.
    assert any(b"\0clone\0" in c and url.encode() in c for c in sampler.seen), sampler.seen
    assert any(b"remote-http" in c and url.encode() in c for c in sampler.seen), sampler.seen

    lines = forge.logs(job).lines
    assert report == {"status": "success", "message": ""}, lines
    assert "private sources" in lines
    # Only the credentials opened the repository: the forge refused nothing
    # (no request without them, none with the runner token).
    assert forge.rejections() == []
    assert all(r.header("Authorization").startswith("Basic ") for r in forge.requests(endpoint="git"))

    workspace = tmp_path / "work" / str(job)
    origin = subprocess.run(["git", "config", "--file", str(workspace / ".git" / "config"), "remote.origin.url"],
                            capture_output=True, text=True, check=True).stdout.strip()
    assert origin == url
    assert files_holding(str(workspace), needles) == []
    assert not any(n.decode() in forge.logs(job).text for n in needles)
    assert not any(n.decode() in line for n in needles for line in runner.lines)


def test_credentials_reach_a_host_spelt_another_way(start_runner, forge):
    # git picks the credentials' header by the address as it is written: a
    # host spelt as a number is still the server the header is meant for.
    user, password = "ci", "pw-" + os.urandom(4).hex()
    forge.git_credentials = (user, password)
    url, sha = forge.create_repo("private", {"README.md": "spelt sources\n"})
    assert "//127.0.0.1:" in url, url
    url = url.replace("//127.0.0.1:", "//2130706433:", 1)
    job = forge.add_job(clone_url=with_credentials(url, user, password), sha=sha, image=BUSYBOX,
                        script="cat README.md\n")
    report, _ = run_once(start_runner, forge, job, settings={"concurrency": 1})
    assert report == {"status": "success", "message": ""}, forge.logs(job).lines
    assert "spelt sources" in forge.logs(job).lines
    assert forge.rejections() == []


def test_a_refused_clone_shows_no_credentials(start_runner, forge):
    forge.git_credentials = ("ci", "the-right-one-" + os.urandom(4).hex())
    url, sha = forge.create_repo("private", {"README.md": "x\n"})
    wrong = "wrong:pw@" + os.urandom(8).hex()
    job = forge.add_job(clone_url=with_credentials(url, "ci", wrong), sha=sha, image=BUSYBOX, script="true")
    report, runner = run_once(start_runner, forge, job)
    assert report["status"] == "failed"
    assert report["message"].startswith("clone: "), report
    assert report["message"].endswith(" (the server refused the credentials of the clone URL)"), report
    for text in [report["message"], forge.logs(job).text, *runner.lines]:
        assert wrong not in text and urllib.parse.quote(wrong, safe="") not in text
    # git was refused for the credentials, not for anything else.
    assert {r.status for r in forge.rejections()} == {401}
