"""The systemd unit and the service's notifications to systemd: READY=1
after start-up, WATCHDOG=1 pings that do not depend on the forge,
STOPPING=1 on SIGTERM, and the stop line in the service log."""

import os
import shutil
import signal
import socket
import subprocess
import threading
import time

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
UNIT = os.path.join(ROOT, "packaging", "vantrel-runner.service")
HOST_UNITS = "/usr/lib/systemd/system"


def unit_directives():
    """The unit as {section: {key: [values]}}."""
    out, section = {}, None
    with open(UNIT) as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith(("#", ";")):
                continue
            if line.startswith("["):
                section = out.setdefault(line.strip("[]"), {})
                continue
            key, _, value = line.partition("=")
            section.setdefault(key.strip(), []).append(value.strip())
    return out


def seconds(span):
    units = {"s": 1, "min": 60, "h": 3600, "ms": 0.001}
    total = 0.0
    for part in span.split():
        num = part.rstrip("abcdefghijklmnopqrstuvwxyz")
        unit = part[len(num):] or "s"
        total += float(num) * units[unit]
    return total


def test_unit_runs_the_service_as_its_own_user_sandboxed():
    svc = unit_directives()["Service"]
    one = {k: v[-1] for k, v in svc.items()}
    assert one["Type"] == "notify"
    assert one["ExecStart"] == "/usr/bin/vantrel-runner run"
    assert one["User"] == "vantrel-runner"
    assert "docker" in one["SupplementaryGroups"].split()
    assert one["Restart"] == "on-failure"
    # Only the runner gets SIGTERM: the docker clients would forward it
    # into containers of jobs that must not be interrupted.
    assert one["KillMode"] == "mixed"
    # A hung runner is killed within WatchdogSec and started RestartSec
    # later: replaced within about a minute, while a slow moment (a probe
    # waiting on a busy lock for seconds) is not taken for a hang.
    assert 15 <= seconds(one["WatchdogSec"]) <= 45
    assert seconds(one["WatchdogSec"]) + seconds(one["RestartSec"]) <= 60
    # Long enough for a draining job, bounded so a stop does finish.
    assert 5 * 60 <= seconds(one["TimeoutStopSec"]) <= 60 * 60
    # Room for 64 jobs' descriptors; the default soft limit of 1024 is not.
    assert int(one["LimitNOFILE"].split(":")[0]) >= 4096
    assert one["NoNewPrivileges"] == "yes"
    assert one["ProtectSystem"] == "strict"
    writable = " ".join(svc["ReadWritePaths"]).split()
    assert sorted(writable) == ["/etc/vantrel-runner", "/var/lib/vantrel-runner"]
    assert one["PrivateTmp"] == "yes"
    assert one["ProtectHome"] in ("yes", "read-only", "tmpfs")
    assert unit_directives()["Install"]["WantedBy"] == ["multi-user.target"]


def test_systemd_analyze_accepts_the_unit(binary, tmp_path):
    tool = shutil.which("systemd-analyze")
    if tool is None or not os.path.isdir(HOST_UNITS):
        pytest.skip("systemd-analyze or the host's unit directory is not available")
    # A scratch root holding the host's units (for the targets it names),
    # the built binary where the unit expects it, and the unit.
    root = tmp_path / "root"
    shutil.copytree(HOST_UNITS, root / "usr/lib/systemd/system", symlinks=True)
    (root / "usr/bin").mkdir(parents=True)
    shutil.copy(binary, root / "usr/bin/vantrel-runner")
    # ExecReload's kill, as every Debian host has it (procps).
    (root / "bin").mkdir()
    shutil.copy(os.path.realpath("/bin/kill"), root / "bin/kill")
    (root / "etc/systemd/system").mkdir(parents=True)
    shutil.copy(UNIT, root / "etc/systemd/system/vantrel-runner.service")
    r = subprocess.run([tool, "verify", f"--root={root}", "vantrel-runner.service"], capture_output=True,
                       text=True, timeout=60)
    # verify only warns about unknown keys and bad values: any output is a finding.
    assert r.returncode == 0 and r.stdout.strip() == "" and r.stderr.strip() == "", r.stdout + r.stderr


class NotifyListener:
    """A datagram socket standing in for systemd's notification socket."""

    def __init__(self, path):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.sock.settimeout(0.5)
        self.messages = []
        self._cond = threading.Condition()
        self._closed = False
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        while not self._closed:
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            with self._cond:
                self.messages.append(dict(line.split("=", 1) for line in data.decode().splitlines() if "=" in line))
                self._cond.notify_all()

    def count(self, key):
        with self._cond:
            return sum(1 for m in self.messages if m.get(key) == "1")

    def wait(self, key, n=1, timeout=20):
        deadline = time.monotonic() + timeout
        with self._cond:
            while sum(1 for m in self.messages if m.get(key) == "1") < n:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{n} x {key}=1 not received; got {self.messages}")
                self._cond.wait(left)

    def index(self, key):
        with self._cond:
            return next(i for i, m in enumerate(self.messages) if m.get(key) == "1")

    def close(self):
        self._closed = True
        self._thread.join(2)
        self.sock.close()


@pytest.fixture
def listener(tmp_path):
    # A short path: socket addresses are limited to 107 bytes.
    d = os.path.join("/tmp", f"vr-notify-{os.getpid()}-{id(tmp_path)}")
    os.makedirs(d)
    lst = NotifyListener(os.path.join(d, "notify"))
    yield lst
    lst.close()
    shutil.rmtree(d, ignore_errors=True)


def start(binary, workdir, forge, env):
    config = os.path.join(workdir, "config.yml")
    with open(config, "w") as f:
        f.write(f"url: {forge.url}\ntoken: {forge.runner_token}\nwork_dir: {workdir}\nui_listen: \"off\"\n")
    full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC"}
    full_env.update(env)
    return subprocess.Popen([binary, "run", "--config", config], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=full_env)


def test_ready_watchdog_and_stopping_over_the_notify_socket(binary, tmp_path, forge, listener):
    proc = start(binary, str(tmp_path), forge, {"NOTIFY_SOCKET": listener.path, "WATCHDOG_USEC": "200000"})
    try:
        listener.wait("READY")
        # Ready only after the start-up heartbeat reached the forge.
        assert forge.heartbeats(), "READY=1 before any heartbeat"
        listener.wait("WATCHDOG", 3)
        assert listener.count("STOPPING") == 0
        # A forge outage must not silence the watchdog.
        forge.stop()
        pings = listener.count("WATCHDOG")
        listener.wait("WATCHDOG", pings + 3)
        proc.send_signal(signal.SIGTERM)
        _, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 0, err
    listener.wait("STOPPING")
    assert listener.index("READY") < listener.index("STOPPING")
    assert listener.count("READY") == 1 and listener.count("STOPPING") == 1
    last = [ln for ln in err.splitlines() if ln.strip()][-1]
    assert "level=INFO msg=\"vantrel-runner stopped\"" in last, err


def test_no_ready_when_the_forge_cannot_be_reached(binary, tmp_path, forge, listener):
    forge.fail("heartbeat", 500, count=None)
    proc = start(binary, str(tmp_path), forge, {"NOTIFY_SOCKET": listener.path, "WATCHDOG_USEC": "200000"})
    _, err = proc.communicate(timeout=30)
    assert proc.returncode == 1
    assert "cannot reach Vantrel" in err
    assert "vantrel-runner stopped" not in err
    assert listener.count("READY") == 0


def test_stops_cleanly_without_a_notify_socket(binary, tmp_path, forge):
    proc = start(binary, str(tmp_path), forge, {})
    try:
        # The start line comes before the slots; wait for it, then stop.
        for line in proc.stderr:
            if "vantrel-runner started" in line:
                break
        proc.send_signal(signal.SIGTERM)
        _, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 0
    assert "msg=\"vantrel-runner stopped\"" in err
