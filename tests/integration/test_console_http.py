"""The web console of a `run` service on the development forge, over
plain HTTP: start-up lines, the gate, sign-in, headers, the JSON API and a
second runner on a taken port."""

import http.client
import json
import os
import socket
import subprocess
import threading
import time

import pytest

from conftest import kill_all

SEC_HEADERS = {
    "X-Frame-Options": "DENY",
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "same-origin",
    "Content-Security-Policy": "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
                               "form-action 'self'; frame-ancestors 'none'",
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ConsoleRunner:
    """`vantrel-runner run` with its console on 127.0.0.1:<port>."""

    def __init__(self, binary, workdir, forge, port, settings=None):
        os.makedirs(workdir, exist_ok=True)
        self.workdir, self.port = workdir, port
        config = os.path.join(workdir, "config.yml")
        with open(config, "w") as f:
            f.write(f"url: {forge.url}\ntoken: {forge.runner_token}\nwork_dir: {workdir}\n"
                    f"ui_listen: \"127.0.0.1:{port}\"\n")
        if settings is not None:
            with open(os.path.join(workdir, "settings.json"), "w") as f:
                json.dump(settings, f)
        self.proc = subprocess.Popen([binary, "run", "--config", config], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True,
                                     env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC"})
        self.lines = []
        self._cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stderr:
            with self._cond:
                self.lines.append(line.rstrip("\n"))
                self._cond.notify_all()

    def wait_line(self, needle, timeout=15):
        deadline = time.monotonic() + timeout
        with self._cond:
            while not any(needle in line for line in self.lines):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no line with {needle!r}; got {self.lines}")
                self._cond.wait(left)
            return next(line for line in self.lines if needle in line)

    def token(self):
        with open(os.path.join(self.workdir, "ui-token")) as f:
            return f.read().strip()

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=15)
        conn.request(method, path, body=body, headers=headers or {})
        r = conn.getresponse()
        data = r.read()
        conn.close()
        return r, data

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        return self.proc.wait(20)


@pytest.fixture
def console(binary, tmp_path, forge):
    runners = []

    def start(sub="a", port=None, settings=None):
        r = ConsoleRunner(binary, str(tmp_path / sub), forge, port or free_port(), settings)
        runners.append(r)
        return r

    yield start
    kill_all(runners)


def test_console_starts_with_run_and_gates_requests(console):
    ui = console(settings={"concurrency": 1})
    line = ui.wait_line("msg=\"web UI\"")
    assert line.endswith(f' level=INFO msg="web UI" url=http://127.0.0.1:{ui.port} first_start=true '
                         'token="see: vantrel-runner ui-token"'), line
    token = ui.token()
    r, body = ui.request("GET", "/api/status")
    assert (r.status, r.getheader("Content-Type"), body) == (401, "application/json", b'{"error":"unauthorized"}\n')
    r, _ = ui.request("GET", "/")
    assert (r.status, r.getheader("Location")) == (303, "/login")
    # Bearer decides; a wrong one is not saved by a valid cookie.
    r, _ = ui.request("POST", "/login", "token=" + token + "%0A", {"Content-Type": "application/x-www-form-urlencoded"})
    assert r.status == 303
    cookie = r.getheader("Set-Cookie").split(";")[0]
    assert ui.request("GET", "/api/status", headers={"Cookie": cookie})[0].status == 200
    assert ui.request("GET", "/api/status", headers={"Cookie": cookie, "Authorization": "Bearer x" + token[1:]})[0].status == 401
    assert ui.request("GET", "/api/status", headers={"Authorization": "bearer " + token})[0].status == 401
    r, body = ui.request("GET", "/", headers={"Authorization": "Bearer " + token})
    assert r.status == 200 and b'class="rui"' in body
    for method, path, want in [("GET", "/nowhere", 404), ("PUT", "/docs", 405), ("GET", "/", 303),
                               ("GET", "/assets/logo.svg", 200)]:
        r, _ = ui.request(method, path)
        assert r.status == want, path
        for k, v in SEC_HEADERS.items():
            assert r.getheader(k) == v, (path, k)
    assert ui.stop() == 0


def test_console_serving_rules_and_api(console):
    ui = console(settings={"concurrency": 1, "name": "keep"})
    ui.wait_line("msg=\"web UI\"")
    auth = {"Authorization": "Bearer " + ui.token()}
    r, body = ui.request("GET", "/docs", headers={"Accept-Encoding": "gzip, br", "Range": "bytes=0-9"})
    assert r.status == 200 and r.getheader("Content-Encoding") is None and r.getheader("Content-Range") is None
    assert len(body) > 10 and int(r.getheader("Content-Length")) == len(body)
    r, body = ui.request("PUT", "/api/settings", '{"paused": true}', auth)
    assert r.status == 200
    stored = json.loads(body)
    assert stored["paused"] is True and stored["name"] == "keep" and stored["concurrency"] == 1
    r, body = ui.request("PUT", "/api/settings", '{"concurrency": "2"}', auth)
    assert (r.status, body) == (400, b'{"error":"invalid JSON"}\n')
    r, body = ui.request("PUT", "/api/settings", '{"concurrency": 0}', {**auth, "Cookie": "lang=de"})
    assert r.status == 422
    # English, whatever the viewer's language.
    assert json.loads(body) == {"error": "Jobs at the same time must be between 1 and 64."}
    big = '{"name": "' + "a" * (3 << 20) + '"}'
    r, body = ui.request("PUT", "/api/settings", big, auth)
    assert (r.status, body) == (400, b'{"error":"invalid JSON"}\n')
    r, body = ui.request("PUT", "/api/settings", '{"labels": ["<&>"]}', auth)
    assert r.status == 422 and b"\\u003c\\u0026\\u003e" in body and b"<" not in body
    r, body = ui.request("POST", "/api/resume", "", auth)
    assert body == b'{"active_jobs":0,"paused":false,"safe_to_upgrade":true}\n'
    assert ui.stop() == 0


def test_second_runner_on_taken_port_warns_and_keeps_polling(console, forge):
    first = console("a", settings={"concurrency": 1})
    first.wait_line("msg=\"web UI\"")
    second = console("b", port=first.port, settings={"concurrency": 2})
    line = second.wait_line("msg=\"web UI\" listen=")
    assert f' level=WARN msg="web UI" listen=127.0.0.1:{first.port} err="listen tcp 127.0.0.1:{first.port}: ' \
           'bind: address already in use"' in line, line
    forge.wait_for(lambda: forge.polls_in_flight() == 3, timeout=15)
    assert second.proc.poll() is None
    assert second.stop() == 0
    assert first.stop() == 0
