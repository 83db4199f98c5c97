"""Who may reach a job's files on the host, and whether a runner that does
not run as root can still clean up and collect what a job's root made.

The runner runs as a system user in the `docker` group, made here as the
package makes its user; the job container runs as root, so everything it
makes in the workspace belongs to root on the host."""

import grp
import os
import pwd
import shutil
import stat
import subprocess
import tempfile

import pytest

from conftest import BUSYBOX, Runner, enqueue_busybox_job, remove_labelled, runner_id, started_runners

# One worker runs the module: it makes one service user for all its tests,
# and useradd fails while another useradd holds /etc/passwd.
pytestmark = [pytest.mark.usefixtures("docker_ready"), pytest.mark.xdist_group("workspace-owner")]


def as_nobody(*argv):
    """Runs argv as the user nobody, without supplementary groups. A shell
    of nobody's starts it: setpriv itself still holds root's capabilities
    when it starts its command."""
    return subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sh", "-c",
                           'exec "$@"', "sh", *argv], capture_output=True, text=True, timeout=30)


@pytest.fixture(scope="module")
def service_user():
    """A system user in the docker group, as the package makes it; removed
    afterwards."""
    if os.geteuid() != 0:
        pytest.skip("making a service user and running the runner as it needs root")
    try:
        grp.getgrnam("docker")
    except KeyError:
        pytest.skip("no docker group on this host")
    name = f"vtr-test-{os.getpid()}"
    subprocess.run(["useradd", "--system", "--gid", "docker", "--no-create-home", "--shell", "/usr/sbin/nologin",
                    name], check=True, capture_output=True)
    try:
        yield pwd.getpwnam(name)
    finally:
        subprocess.run(["userdel", name], capture_output=True)


@pytest.fixture
def host_dir():
    """A directory under /tmp that every user may pass through (but not
    list), so that only the modes below it decide who reaches what."""
    d = tempfile.mkdtemp(prefix="vantrel-owner-")
    os.chmod(d, 0o711)
    yield d
    shutil.rmtree(d, ignore_errors=True)


class UserRunner(Runner):
    """A `vantrel-runner run` process as `user` (None: as root) in
    `workdir`, which is created owned by that user."""

    def __init__(self, binary, workdir, forge, user, settings):
        self.user = user
        os.makedirs(workdir, exist_ok=True)
        super().__init__(binary, workdir, forge.url, forge.runner_token, settings,
                         env={"HOME": workdir, "TMPDIR": workdir})

    def launch(self, args, env):
        if self.user is None:
            return super().launch(args, env)
        for root, dirs, files in os.walk(self.workdir):
            for p in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.lchown(p, self.user.pw_uid, self.user.pw_gid)
        prefix = ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}", "--init-groups"]
        return super().launch(prefix + args, env)


@pytest.fixture
def repo(forge):
    return forge.create_repo("workspace-owner", {"README.md": "hi\n"})


@pytest.fixture
def start(binary, forge):
    def make(workdir, user=None, settings=None):
        return UserRunner(binary, workdir, forge, user, settings or {"concurrency": 1})

    # Hand-back containers of a killed runner, should any be left: only
    # this runner's, others on the daemon may be at work.
    with started_runners(make, lambda r: remove_labelled(runner_id(forge.url, r.workdir))) as run:
        yield run


def stale(workdir):
    work = os.path.join(workdir, "work")
    return [n for n in os.listdir(work) if ".stale-" in n] if os.path.isdir(work) else []


# Makes, as the container's root: nested directories, one without write
# or search permission for others, 0600 files, a setuid program, an
# artifact and a cache file only root may read.
ROOT_TREE = ("mkdir -p out/deep a/b/c locked/inner .cache && echo secret > a/b/c/private.txt && "
             "chmod 600 a/b/c/private.txt && chmod 700 a/b && echo artifact-bytes > out/deep/a.bin && "
             "chmod 600 out/deep/a.bin && echo cached-bytes > .cache/c.bin && chmod 600 .cache/c.bin && "
             "touch locked/inner/f && chmod 000 locked/inner locked && cp /bin/busybox su-prog && "
             "chmod 4755 su-prog\n")


def test_root_made_files_are_cleaned_collected_and_cached_by_a_non_root_runner(start, forge, repo, host_dir,
                                                                                service_user):
    workdir = os.path.join(host_dir, "data")
    r = start(workdir, service_user)
    cache = {"CacheKey": "k", "CachePaths": [".cache/c.bin"]}
    first = enqueue_busybox_job(forge, repo, ROOT_TREE, ArtifactPaths=["out/deep/a.bin"], **cache)
    assert forge.wait_finished(first, 90)["status"] == "success", forge.logs(first).text
    assert forge.artifacts(first)["out/deep/a.bin"] == b"artifact-bytes\n"
    # The next job of the repository finds the cache file.
    second = enqueue_busybox_job(forge, repo, "cat .cache/c.bin\n", **cache)
    assert forge.wait_finished(second, 90)["status"] == "success", forge.logs(second).text
    assert "cached-bytes" in forge.logs(second).lines
    r.wait_line(f'msg="job done" id={second} ', 10)
    r.stop()
    assert not os.path.exists(os.path.join(workdir, "work", str(first)))
    assert stale(workdir) == []
    assert not [ln for ln in r.lines if "WARN" in ln], r.lines


def test_a_timed_out_jobs_root_made_files_are_still_removed(start, forge, repo, host_dir, service_user):
    workdir = os.path.join(host_dir, "data")
    r = start(workdir, service_user)
    job = enqueue_busybox_job(forge, repo, ROOT_TREE + "sleep 120\n", timeout_seconds=3)
    report = forge.wait_finished(job, 90)
    assert report["status"] == "failed" and "timeout" in report["message"], report
    r.wait_line(f'msg="job done" id={job} ', 10)
    r.stop()
    assert not os.path.exists(os.path.join(workdir, "work", str(job)))
    assert stale(workdir) == []


def test_a_link_to_a_host_path_is_neither_followed_by_the_clean_up_nor_by_the_collection(
        start, forge, repo, host_dir, service_user):
    victim_dir = os.path.join(host_dir, "victim")
    os.mkdir(victim_dir, 0o755)
    victim = os.path.join(victim_dir, "file")
    with open(victim, "w") as f:
        f.write("host\n")
    os.chmod(victim, 0o600)
    workdir = os.path.join(host_dir, "data")
    r = start(workdir, service_user)
    script = (f"ln -s {victim} out-link && ln -s {victim_dir} dir-link && mkdir -p out && "
              f"ln -s {victim} out/a.bin && ln -s {victim_dir} .cache && " + ROOT_TREE.replace(".cache", ".c2"))
    for paths, status in (({"ArtifactPaths": ["out/a.bin"]}, "failed"),
                          ({"CacheKey": "v", "CachePaths": [".cache/file", "out-link"]}, "success")):
        job = enqueue_busybox_job(forge, repo, script, **paths)
        report = forge.wait_finished(job, 90)
        assert report["status"] == status, (report, forge.logs(job).text)
        r.wait_line(f'msg="job done" id={job} ', 10)
    r.stop()
    # The host's file and directory keep owner, mode and content.
    st = os.lstat(victim)
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (0, 0, 0o600)
    assert open(victim).read() == "host\n"
    assert os.listdir(victim_dir) == ["file"] and os.lstat(victim_dir).st_uid == 0
    assert stale(workdir) == []
    # Nothing of the host file reached the cache.
    cached = [os.path.join(d, n) for d, _, ns in os.walk(os.path.join(workdir, "cache")) for n in ns]
    assert cached == []


@pytest.fixture(scope="module")
def no_chown_image():
    """The test image without chown, as a distroless image would be."""
    tag = f"vantrel-test/no-chown:{os.getpid()}"
    with tempfile.TemporaryDirectory() as ctx:
        with open(os.path.join(ctx, "Dockerfile"), "w") as f:
            f.write(f"FROM {BUSYBOX}\nLABEL vantrel.preset=true\nRUN rm /bin/chown\n")
        # The preset label, from the first step on, keeps the build's
        # untagged images from the dangling-image prune of runners at work
        # beside this test on the daemon.
        r = subprocess.run(["docker", "build", "-q", "-t", tag, ctx], capture_output=True, text=True, timeout=300)
        assert r.returncode == 0, r.stderr
    yield tag
    subprocess.run(["docker", "image", "rm", "-f", tag], capture_output=True)


def test_what_cannot_be_handed_back_is_reported(start, forge, repo, host_dir, service_user, no_chown_image):
    workdir = os.path.join(host_dir, "data")
    r = start(workdir, service_user)
    artifact = enqueue_busybox_job(forge, repo, ROOT_TREE, image=no_chown_image, ArtifactPaths=["out/deep/a.bin"])
    try:
        report = forge.wait_finished(artifact, 90)
    except TimeoutError:
        raise AssertionError(f"job {artifact} unfinished: {r.lines} {forge.logs(artifact).text}")
    assert report["status"] == "failed", report
    assert report["message"].startswith("artifact out/deep/a.bin cannot be read: "), report
    assert "permission denied" in report["message"], report
    r.wait_line(f'msg="job done" id={artifact} ', 10)
    cache = enqueue_busybox_job(forge, repo, ROOT_TREE, image=no_chown_image, CacheKey="k",
                                CachePaths=[".cache/c.bin"])
    assert forge.wait_finished(cache, 90)["status"] == "success"
    assert any(line.startswith('WARNING: cache file ".cache/c.bin" not saved: ') for line in forge.logs(cache).lines), \
        forge.logs(cache).text
    r.wait_line(f'msg="job done" id={cache} ', 10)
    r.stop()
    for job in (artifact, cache):
        warned = [ln for ln in r.lines if "WARN" in ln and f"job={job}" in ln]
        assert any('msg="hand back workspace"' in ln and "chown" in ln for ln in warned), r.lines
        gone = [ln for ln in warned if 'msg="workspace not removed"' in ln]
        assert len(gone) == 1 and f"/work/{job}.stale-" in gone[0], r.lines
    assert len(stale(workdir)) == 2


def test_no_other_local_user_reaches_a_jobs_files(start, forge, repo, host_dir):
    if os.geteuid() != 0:
        pytest.skip("checking as the user nobody needs root")
    workdir = os.path.join(host_dir, "data")
    # As an older version left them: open to every local user.
    for d in ("", "work", "cache", "spool"):
        os.makedirs(os.path.join(workdir, d), exist_ok=True)
        os.chmod(os.path.join(workdir, d), 0o755)
    # The check itself works: nobody reads what is open to it.
    open_dir = os.path.join(host_dir, "open")
    os.mkdir(open_dir, 0o755)
    with open(os.path.join(open_dir, "f"), "w") as f:
        f.write("x\n")
    assert as_nobody("cat", os.path.join(open_dir, "f")).stdout == "x\n"

    r = start(workdir, None, {"concurrency": 1, "cleanup_work": False})
    job = enqueue_busybox_job(forge, repo, ROOT_TREE + "chmod 755 a/b && chmod 644 a/b/c/private.txt\n",
                              CacheKey="k", CachePaths=[".cache/c.bin"])
    assert forge.wait_finished(job, 90)["status"] == "success", forge.logs(job).text
    r.wait_line(f'msg="job done" id={job} ', 10)
    workspace = os.path.join(workdir, "work", str(job))
    # The workspace stays, with a setuid program of root's in it.
    prog = os.lstat(os.path.join(workspace, "su-prog"))
    assert prog.st_uid == 0 and prog.st_mode & stat.S_ISUID
    for d in ("", "work", "cache", "spool"):
        assert stat.S_IMODE(os.stat(os.path.join(workdir, d)).st_mode) == 0o700, d
    for target in (["ls", workspace], ["cat", os.path.join(workspace, "a/b/c/private.txt")],
                   [os.path.join(workspace, "su-prog"), "id", "-u"], ["ls", os.path.join(workdir, "cache")],
                   ["ls", os.path.join(workdir, "spool")], ["ls", workdir]):
        res = as_nobody(*target)
        assert res.returncode != 0 and "ermission denied" in res.stderr, (target, res)
    r.stop()
