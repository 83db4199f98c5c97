"""What a job payload names that the host would read otherwise than the
runner checked it: texts with a NUL byte (the system sees only what
precedes it), clone addresses that are not the forge's, and a forge reply
that redirects the clone elsewhere."""

import http.server
import os
import stat
import threading

import pytest

from conftest import BUSYBOX
from devforge import gitbackend

pytestmark = pytest.mark.usefixtures("docker_ready")

# 40 elements "..<NUL>" climb out of any data directory once the NUL cuts
# each of them to "..".
CLIMB = "..\0/" * 40


def run_jobs(start_runner, forge, jobs, timeout=60):
    runner = start_runner({"concurrency": 1, "cleanup_work": False})
    reports = {job: forge.wait_finished(job, timeout=timeout) for job in jobs}
    assert runner.stop() == 0
    return runner, reports


@pytest.fixture
def host_secret(tmp_path):
    """A root-only file outside the data directory, as /etc/shadow is."""
    secret = tmp_path.parent / f"{tmp_path.name}-secret"
    secret.write_text("host secret\n")
    secret.chmod(0o600)
    yield secret
    secret.unlink()


@pytest.mark.parametrize("field,members", [
    ("job.ArtifactPaths[1]", lambda s: {"ArtifactPaths": ["out.txt", CLIMB + s.lstrip("/")]}),
    ("job.CachePaths[0]", lambda s: {"CachePaths": [CLIMB + s.lstrip("/")]}),
    ("job.CacheKey", lambda s: {"CachePaths": ["out.txt"], "CacheKey": CLIMB + s.lstrip("/")}),
])
def test_a_nul_byte_in_a_path_fails_the_job_and_touches_nothing(start_runner, forge, tmp_path, host_secret,
                                                                  field, members):
    url, sha = forge.create_repo("nul-paths", {"README.md": "hi\n"})
    job = forge.add_job(clone_url=url, sha=sha, image=BUSYBOX, script="echo ran > out.txt\necho the script ran\n",
                        **members(str(host_secret)))

    _, reports = run_jobs(start_runner, forge, [job])

    assert reports[job] == {"status": "failed",
                            "message": f"runner_system_failure: payload: field {field} holds a NUL byte"}
    assert "the script ran" not in forge.logs(job).lines
    assert [r for r in forge.requests(endpoint="artifacts") if r.job_id == job] == []
    assert not (tmp_path / "work" / str(job)).exists()
    assert host_secret.read_text() == "host secret\n"
    assert stat.S_IMODE(host_secret.stat().st_mode) == 0o600
    assert sorted(p.name for p in tmp_path.parent.iterdir() if p.name.startswith(tmp_path.name)) == \
        sorted([tmp_path.name, host_secret.name])


def test_a_nul_byte_in_a_variable_fails_the_job(start_runner, forge):
    url, sha = forge.create_repo("nul-env", {"README.md": "hi\n"})
    job = forge.add_job(clone_url=url, sha=sha, image=BUSYBOX, script="echo the script ran\n",
                        env={"CI": "true", "LD_PRELOAD": "x\0/evil.so"})

    _, reports = run_jobs(start_runner, forge, [job])

    assert reports[job] == {"status": "failed",
                            "message": 'runner_system_failure: payload: field env["LD_PRELOAD"] holds a NUL byte'}


@pytest.mark.parametrize("kind", ["file", "path"])
def test_a_clone_address_on_the_host_is_refused(start_runner, forge, tmp_path, kind):
    url, sha = forge.create_repo("private", {"secret.txt": "private sources\n"})
    path = gitbackend.repo_dir(forge.repo_root, "private")
    assert os.path.isdir(path), path
    clone_url = f"file://{path}" if kind == "file" else path
    job = forge.add_job(clone_url=clone_url, sha=sha, image=BUSYBOX, script="cat secret.txt\n")

    _, reports = run_jobs(start_runner, forge, [job])

    assert reports[job]["status"] == "failed"
    scheme = "file" if kind == "file" else ""
    assert reports[job]["message"].endswith(f'unsupported protocol scheme "{scheme}"'), reports[job]
    assert "private sources" not in forge.logs(job).lines
    assert not (tmp_path / "work" / str(job) / "secret.txt").exists()


class Recorder(http.server.ThreadingHTTPServer):
    """Another server on loopback that records what reaches it."""

    def __init__(self):
        self.seen = []
        recorder = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                recorder.seen.append((self.path, self.headers.get("Authorization")))
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}"

    def close(self):
        self.shutdown()
        self.server_close()


@pytest.fixture
def recorder():
    r = Recorder()
    yield r
    r.close()


def test_a_clone_redirected_to_another_server_carries_no_token(start_runner, forge, recorder):
    url, sha = forge.create_repo("redirected", {"README.md": "hi\n"})
    path = url.split("/git/", 1)[1]
    forge.fail("git", 302, count=None, headers=[("Location", f"{recorder.url}/git/{path}/info/refs?service=git-upload-pack")])
    job = forge.add_job(clone_url=url, sha=sha, image=BUSYBOX, script="echo the script ran\n")

    _, reports = run_jobs(start_runner, forge, [job])

    assert reports[job]["status"] == "failed"
    assert "redirect" in reports[job]["message"], reports[job]
    assert forge.runner_token not in reports[job]["message"]
    assert [auth for _, auth in recorder.seen if auth] == []


def test_a_clone_address_on_another_server_gets_no_token(start_runner, forge, recorder):
    job = forge.add_job(clone_url=f"{recorder.url}/git/elsewhere.git", sha="0" * 40, image=BUSYBOX,
                        script="echo the script ran\n")

    _, reports = run_jobs(start_runner, forge, [job])

    assert reports[job]["status"] == "failed"
    assert recorder.seen, "git never asked the other server"
    assert [auth for _, auth in recorder.seen if auth] == []
