"""Files a job controls: what a repository commits, what a job's container
leaves in the workspace, and the inputs archive must never make the runner
write, read or report anything outside the workspace, nor run a job on a
half-unpacked workspace."""

import os
import stat
import subprocess
import tempfile

import pytest

from conftest import BUSYBOX
from devforge import gitbackend, make_archive

pytestmark = pytest.mark.usefixtures("docker_ready")


def git(*args):
    subprocess.run(["git", *args], check=True, capture_output=True, text=True,
                   env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": "/nonexistent",
                        "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": os.devnull})


def commit_symlink(forge, name, path, target):
    """Adds a commit holding `path` as a symbolic link to `target` to the
    forge's repository `name` (the forge's own helper writes only files);
    returns the commit's sha."""
    bare = gitbackend.repo_dir(forge.repo_root, name)
    with tempfile.TemporaryDirectory(prefix="hostile-repo-") as work:
        git("clone", "--quiet", bare, work)
        os.symlink(target, os.path.join(work, path))
        git("-C", work, "add", "--all")
        git("-C", work, "-c", "user.name=t", "-c", "user.email=t@t", "commit", "--quiet", "-m", "link")
        git("-C", work, "push", "--quiet", "origin", "HEAD:main")
        out = subprocess.run(["git", "-C", work, "rev-parse", "HEAD"], check=True, capture_output=True, text=True)
        return out.stdout.strip()


def run_jobs(start_runner, forge, jobs, settings=None, timeout=60):
    """Runs the queued `jobs` with one runner and returns their reports."""
    runner = start_runner(settings or {"concurrency": 1})
    reports = {job: forge.wait_finished(job, timeout=timeout) for job in jobs}
    assert runner.stop() == 0
    return reports


@pytest.mark.parametrize("absolute", [True, False])
def test_a_committed_script_link_is_replaced_not_written_through(start_runner, forge, tmp_path, absolute):
    host = tmp_path / "host"
    host.mkdir()
    target = host / "cron-job"
    target.write_text("operator's file\n")
    target.chmod(0o600)
    url, _ = forge.create_repo("linked-script", {"README.md": "hi\n"})
    # The workspace is <work_dir>/work/<job id>.
    link = str(target) if absolute else "../../host/cron-job"
    sha = commit_symlink(forge, "linked-script", ".vantrel-job.sh", link)
    job = forge.add_job(clone_url=url, sha=sha, image=BUSYBOX, script="echo the job script ran\n")

    reports = run_jobs(start_runner, forge, [job], {"concurrency": 1, "cleanup_work": False})

    assert reports[job] == {"status": "success", "message": ""}
    assert "the job script ran" in forge.logs(job).lines
    assert target.read_text() == "operator's file\n"
    assert stat.S_IMODE(target.stat().st_mode) == 0o600
    assert sorted(os.listdir(host)) == ["cron-job"]
    script = tmp_path / "work" / str(job) / ".vantrel-job.sh"
    assert not script.is_symlink()
    assert stat.S_IMODE(script.stat().st_mode) == 0o755


# Made inside the job's container, where the workspace is /workspace.
HOSTILE_SCRIPT = """mkdir -p out/dir
echo real > out/real.txt
ln -s /workspace/out/real.txt out/abs
ln -s real.txt out/rel
ln -s /etc/shadow out/shadow
ln -s /etc/passwd out/passwd
ln -s / out/root
ln -s /dev/null out/null
ln -s ../../../etc/passwd out/up
mkfifo out/fifo
"""

MISSING = ["../../../etc/passwd", "../../etc/passwd", "../../etc/no-such-file", "out/shadow", "out/passwd",
           "out/root", "out/null", "out/up", "out/fifo", "out/dir", "/etc/passwd"]


def test_artifacts_are_checked_and_archived_as_the_container_sees_them(start_runner, forge):
    url, sha = forge.create_repo("artifacts", {"README.md": "hi\n"})
    valid = {path: forge.add_job(clone_url=url, sha=sha, image=BUSYBOX, script=HOSTILE_SCRIPT,
                                 ArtifactPaths=[path])
             for path in ["out/abs", "out/rel", "out/real.txt"]}
    hostile = {path: forge.add_job(clone_url=url, sha=sha, image=BUSYBOX, script=HOSTILE_SCRIPT,
                                   ArtifactPaths=["out/real.txt", path])
               for path in MISSING}

    reports = run_jobs(start_runner, forge, list(valid.values()) + list(hostile.values()))

    for path, job in valid.items():
        assert reports[job] == {"status": "success", "message": ""}, path
        assert forge.artifacts(job) == {path: b"real\n"}, path
    for path, job in hostile.items():
        # Whether the host holds the file or not, the answer is the same.
        assert reports[job] == {"status": "failed", "message": f"artifact {path} ontbreekt"}, path
        assert [r for r in forge.requests(endpoint="artifacts") if r.job_id == job] == [], path
    assert forge.rejections() == []


def damaged(archive, how):
    data = bytearray(archive)
    if how == "checksum":
        data[-7] ^= 0x5A  # inside the CRC-32 of the gzip trailer
    elif how == "length":
        data[-2] ^= 0x5A  # inside the length of the gzip trailer
    elif how == "truncated":
        del data[-8:]
    return bytes(data)


@pytest.mark.parametrize("how,message", [
    ("checksum", "artifacts: read archive: gzip: invalid checksum"),
    ("length", "artifacts: read archive: gzip: invalid length"),
    ("truncated", "artifacts: read archive: gzip: unexpected end of stream"),
])
def test_a_damaged_inputs_archive_fails_the_job_before_its_script(start_runner, forge, tmp_path, how, message):
    url, sha = forge.create_repo("inputs", {"README.md": "hi\n"})
    job = forge.add_job(clone_url=url, sha=sha, image=BUSYBOX,
                        script="touch script-ran\necho the script ran\n")
    archive = make_archive({"dist/app.txt": "built by an earlier job\n", "dist/lib.txt": "x" * 5000})
    forge.set_inputs(job, damaged(archive, how))

    reports = run_jobs(start_runner, forge, [job], {"concurrency": 1, "cleanup_work": False})

    assert reports[job] == {"status": "failed", "message": message}
    assert "the script ran" not in forge.logs(job).lines
    workspace = tmp_path / "work" / str(job)
    assert (workspace / "README.md").exists()  # the job got as far as its inputs
    assert not (workspace / "script-ran").exists()


def test_an_intact_inputs_archive_still_unpacks(start_runner, forge):
    url, sha = forge.create_repo("inputs-ok", {"README.md": "hi\n"})
    job = forge.add_job(clone_url=url, sha=sha, image=BUSYBOX, script="cat dist/app.txt\n")
    forge.set_inputs(job, damaged(make_archive({"dist/app.txt": "built by an earlier job\n"}), "none"))
    reports = run_jobs(start_runner, forge, [job])
    assert reports[job] == {"status": "success", "message": ""}
    assert "built by an earlier job" in forge.logs(job).lines


def test_the_cache_is_restored_but_never_through_a_repository_link(start_runner, forge, tmp_path):
    host = tmp_path / "host-dir"
    host.mkdir()
    url, sha = forge.create_repo("cached", {"README.md": "hi\n"})
    cache = {"repo_id": 5, "CacheKey": "deps", "CachePaths": ["deps/lib.a"]}
    first = forge.add_job(clone_url=url, sha=sha, image=BUSYBOX,
                          script="mkdir -p deps\necho cached by the first job > deps/lib.a\n", **cache)
    second = forge.add_job(clone_url=url, sha=sha, image=BUSYBOX, script="cat deps/lib.a\n", **cache)
    linked = commit_symlink(forge, "cached", "deps", str(host))
    third = forge.add_job(clone_url=url, sha=linked, image=BUSYBOX,
                          script="cat deps/lib.a || echo no cached file here\n", **cache)

    reports = run_jobs(start_runner, forge, [first, second, third])

    assert reports[first] == {"status": "success", "message": ""}
    assert reports[second] == {"status": "success", "message": ""}
    assert "cached by the first job" in forge.logs(second).lines
    assert reports[third] == {"status": "success", "message": ""}
    assert "no cached file here" in forge.logs(third).lines
    assert os.listdir(host) == []
    assert (tmp_path / "cache" / "5" / "deps" / "deps" / "lib.a").read_text() == "cached by the first job\n"
