"""The Debian package under a real systemd: a Debian 12 container that
boots systemd as PID 1 (tests/systemd/image), the host's Docker socket
mounted, the package installed with dpkg and registered against the
development forge on the host's loopback. The tests run in file order on
one machine, as an operator's host lives: install, start, jobs, a hang, a
kill, stops, upgrades (one during a job), removal and purge.

VANTREL_DEB names the package (scripts/test builds it); VANTREL_SYSTEMD_IMAGE
the image. The work directory is a host directory mounted at the same
path, since the host's daemon resolves the jobs' workspace mounts; a second
host directory is mounted below /var/lib/vantrel-runner, for the purge."""

import importlib.util
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
_spec = importlib.util.spec_from_file_location("integration_helpers",
                                               os.path.join(ROOT, "tests", "integration", "conftest.py"))
helpers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(helpers)
from devforge import Forge  # noqa: E402  (helpers put tests/devforge on the path)

LABEL = "vantrel.test=systemd"
UNIT = "vantrel-runner"
DATA = "/var/lib/vantrel-runner"
CONF = "/etc/vantrel-runner/config.yml"
# What the unit promises: a hung runner is killed within WatchdogSec (30 s)
# and started again RestartSec (10 s) later, "within about a minute".
HUNG_REPLACED_WITHIN = 60
# What recovery reports for a job a killed runner left, and what a stop
# reports for a job it cut off.
STOPPED_MESSAGE = "the runner stopped while the job was running"
STOP_MESSAGE = "runner_system_failure: the runner was stopped while the job ran"


def docker(*args, timeout=120, check=True):
    r = subprocess.run(["docker", *args], capture_output=True, text=True, timeout=timeout)
    if check and r.returncode != 0:
        raise AssertionError(f"docker {' '.join(args)}: {r.returncode}\n{r.stdout}\n{r.stderr}")
    return r


class Machine:
    """One booted container and what the tests run in it."""

    def __init__(self, name):
        self.name = name

    def sh(self, script, check=True, timeout=120):
        return docker("exec", self.name, "sh", "-c", script, check=check, timeout=timeout)

    def run(self, *args, check=True, timeout=120):
        return docker("exec", self.name, *args, check=check, timeout=timeout)

    def prop(self, name):
        return self.run("systemctl", "show", "-p", name, "--value", UNIT).stdout.strip()

    def main_pid(self):
        return int(self.prop("MainPID") or 0)

    def journal(self):
        return self.run("journalctl", "-u", UNIT, "--no-pager", "-o", "cat").stdout

    def wait(self, predicate, timeout, what, step=0.25):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = predicate()
            if value:
                return value
            time.sleep(step)
        raise AssertionError(f"{what} not within {timeout} s; unit: {self.prop('ActiveState')}/"
                             f"{self.prop('SubState')}\n{self.journal()[-4000:]}")

    def wait_active(self, timeout=30):
        self.wait(lambda: self.prop("ActiveState") == "active", timeout, "active")

    def exists(self, path):
        return self.run("test", "-e", path, check=False).returncode == 0

    def read(self, path):
        return self.run("cat", path).stdout

    def mode_owner(self, path):
        return self.run("stat", "-c", "%a %U", path).stdout.strip()

    def installed(self):
        r = self.run("dpkg-query", "-W", "-f", "${db:Status-Abbrev}${Version}", "vantrel-runner", check=False)
        return r.stdout.strip() if r.returncode == 0 else ""


@pytest.fixture(scope="module")
def deb():
    path = os.environ.get("VANTREL_DEB")
    if not path or not os.path.isfile(path):
        pytest.fail("VANTREL_DEB must name the package built by scripts/package (scripts/test systemd sets it)")
    return path


@pytest.fixture(scope="module")
def image(deb):
    name = os.environ.get("VANTREL_SYSTEMD_IMAGE")
    if not name:
        name = subprocess.run([os.path.join(HERE, "image"), deb], capture_output=True, text=True,
                              check=True).stdout.strip()
    return name


@pytest.fixture(scope="module")
def host_dirs():
    """The work directory (the same path on the host and in the machine)
    and the directory mounted below the data directory."""
    # Not below /tmp or /var/tmp (the unit's PrivateTmp hides them from the
    # service) nor /home or /root (ProtectHome).
    os.makedirs("/srv", exist_ok=True)
    base = tempfile.mkdtemp(prefix="vantrel-systemd-", dir="/srv")
    dirs = {"work_dir": os.path.join(base, "data"), "mounted": os.path.join(base, "mounted")}
    for d in dirs.values():
        os.makedirs(d)
    yield dirs
    shutil.rmtree(base, ignore_errors=True)


@pytest.fixture(scope="module")
def forge():
    with Forge(registration_token="vtr_reg_systemd", poll_hold=5.0) as f:
        yield f


@pytest.fixture(scope="module")
def machine(image, deb, host_dirs, forge):
    name = f"vantrel-systemd-{os.getpid()}"
    work_dir = host_dirs["work_dir"]
    docker("run", "-d", "--name", name, "--label", LABEL, "--hostname", "vantrel-systemd",
           # the development forge listens on the host's loopback
           "--network", "host",
           "--stop-signal", "SIGRTMIN+3", "--cap-add", "ALL", "--cap-drop", "SYS_RESOURCE",
           "--security-opt", "seccomp=unconfined", "--security-opt", "apparmor=unconfined",
           "--cgroupns", "host", "-v", "/sys/fs/cgroup:/sys/fs/cgroup:rw",
           "--tmpfs", "/run", "--tmpfs", "/run/lock", "--tmpfs", "/tmp",
           "-v", "/var/run/docker.sock:/var/run/docker.sock",
           "-v", f"{work_dir}:{work_dir}",
           "-v", f"{host_dirs['mounted']}:{DATA}/work",
           "-v", f"{os.path.dirname(os.path.abspath(deb))}:/packages:ro",
           image)
    m = Machine(name)
    try:
        m.wait(lambda: m.run("systemctl", "is-system-running", check=False).stdout.strip()
               in ("running", "degraded"), 60, "boot")
        # The socket's group inside is the host's number: the docker group
        # takes it, so that membership of it reaches the daemon.
        gid = m.run("stat", "-c", "%g", "/var/run/docker.sock").stdout.strip()
        m.run("groupmod", "-o", "-g", gid, "docker")
        r = m.run("dpkg", "-i", f"/packages/{os.path.basename(deb)}", check=False)
        assert r.returncode == 0, r.stdout + r.stderr
        yield m
    finally:
        # The jobs' containers and networks of this runner, then the machine.
        helpers.remove_labelled(helpers.runner_id(forge.url, work_dir))
        docker("rm", "-f", name, check=False)


@pytest.fixture(scope="module")
def registered(machine, forge, host_dirs):
    """Registers as the service's user with the work directory set; the
    unit gets the drop-in that lets it write there. Returns register's
    output."""
    work_dir = host_dirs["work_dir"]
    machine.run("install", "-d", "-o", "vantrel-runner", "-g", "vantrel-runner", "-m", "0700", work_dir)
    machine.sh(f"printf 'work_dir: {work_dir}\\nui_listen: \"off\"\\n' | runuser -u vantrel-runner -- "
               f"tee {CONF} >/dev/null")
    r = machine.run("runuser", "-u", "vantrel-runner", "--", "vantrel-runner", "register", "--url", forge.url,
                    "--token", "vtr_reg_systemd", "--name", "under-systemd", check=False)
    assert r.returncode == 0, r.stderr
    write_settings(machine, os.path.join(work_dir, "settings.json"), SETTINGS)
    machine.sh(f"mkdir -p /etc/systemd/system/{UNIT}.service.d && printf '[Service]\\nReadWritePaths={work_dir}\\n'"
               f" >/etc/systemd/system/{UNIT}.service.d/work-dir.conf && systemctl daemon-reload")
    return r.stdout


# The daemon is shared with other tests and builds: this runner's clean-up
# after a job must not prune their dangling images (a build's layers
# between two steps).
SETTINGS = {"prune_dangling": False}


def write_settings(machine, path, settings):
    machine.sh(f"printf '%s' '{json.dumps(settings)}' | runuser -u vantrel-runner -- tee {path} >/dev/null")


def busybox_job(forge, script, **kwargs):
    url, sha = forge.create_repo(f"sd/repo-{time.monotonic_ns()}", {"README.md": "under systemd\n"})
    return helpers.enqueue_busybox_job(forge, (url, sha), script, **kwargs)


def job_containers(forge, host_dirs):
    return helpers.labelled(helpers.runner_id(forge.url, host_dirs["work_dir"]))[0]


def wait_started(forge, job, timeout=60):
    forge.wait_for(lambda: "started" in forge.logs(job).lines, timeout=timeout)


def test_register_names_the_unit_and_the_drop_in_the_work_dir_needs(registered, host_dirs):
    assert 'web UI: off (ui_listen is "off")\n' in registered
    assert "start it with: sudo systemctl enable --now vantrel-runner\n" in registered
    assert (f"work_dir {host_dirs['work_dir']} is outside {DATA}: add it to the unit's ReadWritePaths= first"
            in registered), registered


def test_ready_only_after_the_first_heartbeat(machine, forge, registered):
    forge.delay("heartbeat", 8, count=1)
    machine.run("systemctl", "enable", UNIT)
    started = time.monotonic()
    machine.run("systemctl", "start", "--no-block", UNIT)
    held = 0.0
    while True:
        state = machine.prop("ActiveState")
        beats = len(forge.heartbeats())
        if state == "active":
            assert beats >= 1, "the unit was ready before any heartbeat reached the forge"
            break
        assert state == "activating", machine.journal()
        if beats == 0:
            held = time.monotonic() - started
        assert time.monotonic() - started < 40, machine.journal()
        time.sleep(0.2)
    # Held as long as the forge held the heartbeat.
    assert held >= 5, held
    assert "vantrel-runner started" in machine.journal()


def test_a_job_succeeds_with_its_secret_masked(machine, forge, host_dirs):
    job = busybox_job(forge, "echo the secret is sd-s3cret-value; echo done", mask=["sd-s3cret-value"])
    report = forge.wait_finished(job, timeout=90)
    assert report == {"message": "", "status": "success"}, report
    lines = forge.logs(job).lines
    assert "the secret is [MASKED]" in lines and "done" in lines, lines
    assert "sd-s3cret-value" not in forge.logs(job).text
    assert f"id={job} status=success" in machine.journal()
    assert job_containers(forge, host_dirs) == []


def test_the_watchdog_replaces_a_hung_runner(machine):
    machine.wait_active()
    pid = machine.main_pid()
    restarts = int(machine.prop("NRestarts"))
    machine.sh(f"kill -STOP {pid}")
    try:
        machine.wait(lambda: machine.main_pid() not in (0, pid) and machine.prop("ActiveState") == "active",
                     HUNG_REPLACED_WITHIN, "a new runner after a hang")
    finally:
        # A runner the watchdog missed goes on, for the tests after this one.
        machine.sh(f"kill -CONT {pid} 2>/dev/null || true")
    assert int(machine.prop("NRestarts")) == restarts + 1
    assert "Watchdog timeout" in machine.run("journalctl", "--no-pager", "-u", UNIT).stdout


def numbered_job(forge, count):
    """A job that prints "line N" for N = 1..count, one every 0.1 s, and then
    writes the artifact out/a.txt."""
    script = (f"i=1; while [ $i -le {count} ]; do echo \"line $i\"; i=$((i+1)); sleep 0.1; done\n"
              "mkdir -p out && echo built > out/a.txt\n")
    return busybox_job(forge, script, ArtifactPaths=["out/a.txt"])


def numbers(lines):
    return [int(ln[5:]) for ln in lines if ln.startswith("line ") and ln[5:].isdigit()]


def between_posts(forge, job, at_line):
    """Waits until `at_line` lines reached the forge and the job's last log
    post is 0.3 s old (its reply was read; the next is some 0.7 s away): a
    runner ended while a post is in flight may send its lines twice."""
    forge.wait_for(lambda: len(numbers(forge.logs(job).lines)) >= at_line, timeout=90)
    while True:
        posts = [p for p in forge.requests(endpoint="log") if p.job_id == job]
        if posts and posts[-1].status is not None and time.time() - posts[-1].time >= 0.3:
            return
        time.sleep(0.02)


def assert_whole(forge, job, count, timeout=120):
    report = forge.wait_finished(job, timeout=timeout)
    assert report == {"message": "", "status": "success"}, (report, forge.logs(job).text[-2000:])
    assert numbers(forge.logs(job).lines) == list(range(1, count + 1))  # every line once, in order
    assert forge.artifacts(job) == {"out/a.txt": b"built\n"}


def test_kill_during_a_job_restarts_and_the_new_runner_takes_the_job_up(machine, forge, host_dirs):
    machine.wait_active()
    count = 250  # longer than the unit's RestartSec
    job = numbered_job(forge, count)
    between_posts(forge, job, 20)
    pid = machine.main_pid()
    machine.sh(f"kill -9 {pid}")
    assert_whole(forge, job, count)
    assert machine.main_pid() not in (0, pid)
    assert f'msg="adopt job" id={job}' in machine.journal()
    machine.wait(lambda: job_containers(forge, host_dirs) == [], 60, "the job's container removed")


def test_kill_during_a_job_with_adoption_off_reports_the_job(machine, forge, host_dirs):
    machine.wait_active()
    write_settings(machine, os.path.join(host_dirs["work_dir"], "settings.json"), dict(SETTINGS, adopt_jobs=False))
    try:
        job = busybox_job(forge, "echo started; sleep 300")
        wait_started(forge, job)
        assert job_containers(forge, host_dirs), "the job's container is not running"
        pid = machine.main_pid()
        machine.sh(f"kill -9 {pid}")
        report = forge.wait_finished(job, timeout=90)
        assert report == {"message": STOPPED_MESSAGE, "status": "failed"}, report
        assert machine.main_pid() not in (0, pid)
        machine.wait_active()
        # The new runner removed the container the killed one left.
        machine.wait(lambda: job_containers(forge, host_dirs) == [], 60, "the job's container removed")
    finally:
        write_settings(machine, os.path.join(host_dirs["work_dir"], "settings.json"), SETTINGS)


def test_stop_cuts_off_an_ordinary_job_and_says_so(machine, forge, host_dirs):
    machine.wait_active()
    job = busybox_job(forge, "echo started; sleep 300")
    wait_started(forge, job)
    r = machine.run("systemctl", "stop", UNIT, timeout=120)
    assert r.returncode == 0
    assert machine.prop("ActiveState") == "inactive"
    report = forge.finish(job)
    assert report == {"message": STOP_MESSAGE, "status": "failed"}, report
    assert job_containers(forge, host_dirs) == []
    assert "vantrel-runner stopped" in machine.journal()


def test_stop_waits_for_a_job_marked_not_to_be_interrupted(machine, forge):
    machine.run("systemctl", "start", UNIT, timeout=120)
    machine.wait_active()
    job = busybox_job(forge, "echo started; sleep 8; echo finished", DoNotInterrupt=True)
    wait_started(forge, job)
    stopped = {}

    def stop():
        machine.run("systemctl", "stop", UNIT, timeout=300)
        stopped["at"] = time.time()

    t = threading.Thread(target=stop)
    t.start()
    machine.wait(lambda: machine.prop("ActiveState") == "deactivating", 10, "deactivating")
    t.join(120)
    assert not t.is_alive()
    assert forge.finish(job) == {"message": "", "status": "success"}
    assert "finished" in forge.logs(job).lines
    # The stop ended only after the job had been reported.
    assert forge.job_times(job)["finished"] <= stopped["at"]
    assert machine.prop("ActiveState") == "inactive"


def rebuilt(deb, tmp_path, suffix="+rebuilt"):
    """The package packed anew with a higher version."""
    tree = tmp_path / "tree"
    subprocess.run(["dpkg-deb", "-R", deb, str(tree)], check=True)
    control = (tree / "DEBIAN" / "control").read_text()
    version = next(ln.split(":", 1)[1].strip() for ln in control.splitlines() if ln.startswith("Version:"))
    (tree / "DEBIAN" / "control").write_text(control.replace(f"Version: {version}", f"Version: {version}{suffix}"))
    out = os.path.join(os.path.dirname(os.path.abspath(deb)), f"vantrel-runner_{version}{suffix}.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", str(tree), out], check=True,
                   capture_output=True)
    return out, f"{version}{suffix}"


def upgrade(machine, deb, tmp_path, suffix="+rebuilt"):
    """Installs the package packed anew with a higher version over the one
    installed, as an upgrade does, and checks dpkg took it."""
    out, version = rebuilt(deb, tmp_path, suffix)
    try:
        r = machine.run("dpkg", "-i", f"/packages/{os.path.basename(out)}", check=False)
    finally:
        os.remove(out)
    assert r.returncode == 0, r.stdout + r.stderr
    assert machine.installed() == f"ii {version}"


def test_upgrade_keeps_configuration_and_data(machine, forge, deb, host_dirs, tmp_path):
    machine.run("systemctl", "start", UNIT, timeout=120)
    machine.wait_active()
    work_dir = host_dirs["work_dir"]
    runner_settings = os.path.join(work_dir, "settings.json")
    write_settings(machine, runner_settings, dict(SETTINGS, concurrency=1, max_images=7))
    machine.run("runuser", "-u", "vantrel-runner", "--", "vantrel-runner", "ui-token")
    machine.sh(f"echo kept | runuser -u vantrel-runner -- tee {DATA}/operator-note >/dev/null")
    before = {p: machine.read(p) for p in (CONF, runner_settings, f"{work_dir}/ui-token", f"{DATA}/operator-note")}
    modes = {p: machine.mode_owner(p) for p in (CONF, DATA, "/etc/vantrel-runner")}
    pid = machine.main_pid()
    restarts_before[pid] = machine.journal().count('msg="vantrel-runner restarting"')
    upgrade(machine, deb, tmp_path)
    assert {p: machine.read(p) for p in before} == before
    assert {p: machine.mode_owner(p) for p in modes} == modes
    assert modes[CONF] == "600 vantrel-runner" and modes[DATA] == "700 vantrel-runner"
    # The running service was restarted on the new package in its own
    # process (a reload: it keeps running jobs), and is enabled.
    assert_runs_the_installed_binary(machine, pid)
    assert machine.run("systemctl", "is-enabled", UNIT).stdout.strip() == "enabled"
    job = busybox_job(forge, "echo after the upgrade")
    assert forge.wait_finished(job, timeout=90)["status"] == "success"


def assert_runs_the_installed_binary(machine, pid):
    machine.wait(lambda: machine.journal().count('msg="vantrel-runner restarting"') > restarts_before.get(pid, 0)
                 and machine.prop("ActiveState") == "active", 60, "a restart onto the new binary")
    machine.wait(lambda: machine.main_pid() == pid
                 and machine.run("readlink", f"/proc/{pid}/exe").stdout.strip() == "/usr/bin/vantrel-runner",
                 30, "the same process running the installed binary")
    assert machine.prop("ActiveState") == "active"


# How many restarts onto a new binary the journal held before an upgrade,
# by the process that was upgraded.
restarts_before = {}


def test_an_upgrade_during_a_job_cuts_nothing(machine, forge, deb, host_dirs, tmp_path):
    machine.wait_active()
    count = 150
    job = numbered_job(forge, count)
    between_posts(forge, job, 20)
    pid = machine.main_pid()
    restarts_before[pid] = machine.journal().count('msg="vantrel-runner restarting"')
    upgrade(machine, deb, tmp_path, "+upgraded")
    assert_whole(forge, job, count)
    assert_runs_the_installed_binary(machine, pid)
    journal = machine.journal()
    assert f'msg="job left running" id={job}' in journal and f'msg="adopt job" id={job}' in journal
    machine.wait(lambda: job_containers(forge, host_dirs) == [], 60, "the job's container removed")


def test_remove_keeps_configuration_and_data(machine, host_dirs):
    r = machine.run("dpkg", "-r", "vantrel-runner", check=False)
    assert r.returncode == 0, r.stdout + r.stderr
    assert machine.installed().startswith("rc")
    assert machine.prop("ActiveState") in ("inactive", "")
    assert not machine.exists("/usr/bin/vantrel-runner")
    for kept in (CONF, f"{DATA}/operator-note", os.path.join(host_dirs["work_dir"], "settings.json")):
        assert machine.exists(kept), kept


def test_purge_removes_them_also_with_a_mount_point_below(machine, host_dirs):
    mounted = f"{DATA}/work"
    machine.run("mountpoint", "-q", mounted)
    machine.sh(f"mkdir -p {mounted}/123/src && echo job >{mounted}/123/src/file && chown -R vantrel-runner {mounted}")
    r = machine.run("dpkg", "--purge", "vantrel-runner", check=False)
    assert r.returncode == 0, r.stdout + r.stderr
    assert machine.installed() in ("", "un ")
    assert not machine.exists("/etc/vantrel-runner")
    # Only the mount point stays, emptied, and the purge names it.
    assert machine.run("find", DATA).stdout.split() == [DATA, mounted]
    assert os.listdir(host_dirs["mounted"]) == []
    assert mounted in r.stderr, r.stderr
