"""The console of a `run` service against hostile local clients: a server
URL with credentials on the public docs page, foreign Host names (DNS
rebinding), state-changing requests from pages of other origins, idle
connections that fill every place, requests that stall or trickle
part-way, and clients that never read their answers."""

import http.client
import select
import socket
import time
import types

import pytest

from conftest import kill_all
from test_console_http import ConsoleRunner, free_port

SECRET = "pa55w0rd-secret"


@pytest.fixture
def console(binary, tmp_path, forge):
    runners = []

    def start(url=None):
        f = forge if url is None else types.SimpleNamespace(url=url, runner_token=forge.runner_token)
        r = ConsoleRunner(binary, str(tmp_path / f"r{len(runners)}"), f, free_port(), {"concurrency": 1})
        runners.append(r)
        r.wait_line("msg=\"web UI\"")
        return r

    yield start
    kill_all(runners)


def request(port, method, path, headers=None, body=None):
    """One request on its own connection, with exactly the Host given (if any)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=15)
    conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
    for k, v in (headers or {}).items():
        conn.putheader(k, v)
    data = body.encode() if body is not None else None
    if data is not None:
        conn.putheader("Content-Length", str(len(data)))
    conn.endheaders(data)
    r = conn.getresponse()
    out = r.read()
    conn.close()
    return r, out


def test_docs_and_overview_hide_the_server_credentials(console, forge):
    url = forge.url.replace("http://", f"http://alice:{SECRET}@", 1)
    ui = console(url)
    host = {"Host": f"127.0.0.1:{ui.port}"}
    r, body = request(ui.port, "GET", "/docs", host)
    assert r.status == 200 and SECRET.encode() not in body and b"alice" not in body
    plain = forge.url.split("://", 1)[1]
    assert f'<a href="http://{plain}/help/runners">http://***@{plain}/help/runners</a>'.encode() in body, body
    auth = {**host, "Authorization": "Bearer " + ui.token()}
    for path in ("/", "/api/status"):
        r, body = request(ui.port, "GET", path, auth)
        assert r.status == 200, path
        assert SECRET.encode() not in body and b"alice" not in body, path
    assert ui.stop() == 0
    assert not any(SECRET in line for line in ui.lines)


def test_foreign_hosts_and_origins_are_refused(console):
    ui = console()
    port = ui.port
    for host, want in [(f"localhost:{port}", 200), (f"127.0.0.1:{port}", 200), (f"[::1]:{port}", 200),
                       ("localhost", 200), ("attacker.example", 421), (f"attacker.example:{port}", 421),
                       (None, 421)]:
        for path in ("/docs", "/healthz"):
            r, body = request(port, "GET", path, {"Host": host} if host else {})
            assert r.status == want, (host, path)
            if want == 421:
                assert body == b"misdirected request\n"
                assert r.getheader("X-Frame-Options") == "DENY"

    self_host = f"127.0.0.1:{port}"
    r, _ = request(port, "POST", "/login", {"Host": self_host, "Content-Type": "application/x-www-form-urlencoded"},
                   "token=" + ui.token())
    cookie = r.getheader("Set-Cookie").split(";")[0]
    signed_in = {"Host": self_host, "Cookie": cookie}

    def paused():
        r, body = request(port, "GET", "/api/settings", signed_in)
        assert r.status == 200
        return b'"paused":true' in body

    for extra in [{"Origin": "http://evil.example"}, {"Origin": "http://127.0.0.1:1"}, {"Origin": "null"},
                  {"Referer": "http://evil.example/page"}, {"Referer": "http://127.0.0.1:1/"}]:
        r, body = request(port, "POST", "/api/pause", {**signed_in, **extra}, "")
        assert (r.status, body) == (403, b"cross-origin request\n"), extra
        assert not paused(), extra
    r, _ = request(port, "POST", "/api/pause", {**signed_in, "Origin": f"http://{self_host}"}, "")
    assert r.status == 200 and paused()
    r, _ = request(port, "POST", "/api/resume", {**signed_in, "Referer": f"http://{self_host}/docs"}, "")
    assert r.status == 200 and not paused()
    r, _ = request(port, "POST", "/api/pause", {"Host": self_host, "Origin": "http://evil.example",
                                                "Authorization": "Bearer " + ui.token()}, "")
    assert r.status == 200 and paused()
    assert ui.stop() == 0


def assert_operator_answered(port, within):
    """The operator's `GET /healthz` is answered, within `within` seconds
    when given (the bound the console promises while others hold every
    place), else within the client's 30-second time-out."""
    start = time.monotonic()
    op = http.client.HTTPConnection("127.0.0.1", port, timeout=within or 30)
    try:
        op.request("GET", "/healthz")
        r = op.getresponse()
        assert (r.status, r.read()) == (200, b"ok\n")
    finally:
        op.close()
    if within is not None:
        assert time.monotonic() - start < within


def test_idle_connections_do_not_lock_out_the_operator(console):
    ui = console()
    req = f"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:{ui.port}\r\n\r\n".encode()
    idle = []
    try:
        for _ in range(130):
            s = socket.create_connection(("127.0.0.1", ui.port), timeout=5)
            s.sendall(req)
            idle.append(s)
        # The connections the console took have answered and now wait for
        # their next request; the last ones wait for a place.
        for s in idle[:100]:
            assert s.recv(4096).startswith(b"HTTP/1.1 200 OK\r\n")
        assert_operator_answered(ui.port, within=None)
    finally:
        for s in idle:
            s.close()
    assert ui.stop() == 0


def stalled_login(port):
    """A connection that has sent a login request's headers and announced a
    body that never comes."""
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(f"POST /login HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 100000\r\n\r\ntoken=".encode())
    return s


def test_stalled_request_bodies_do_not_lock_out_the_operator(console):
    ui = console()
    stalled = []
    try:
        for _ in range(130):
            stalled.append(stalled_login(ui.port))
        # Every place is taken by a request that will not be whole for
        # seconds yet; the operator is still answered within 5 s.
        assert_operator_answered(ui.port, within=5)
        # A large request sent at a normal pace is not taken for a stalled
        # one: a sign-in with 1.5 MB of padding in its form succeeds.
        body = "token=" + ui.token() + "&pad=" + "x" * 1_500_000
        r, _ = request(ui.port, "POST", "/login", {"Host": f"127.0.0.1:{ui.port}",
                                                   "Content-Type": "application/x-www-form-urlencoded"}, body)
        assert r.status == 303 and r.getheader("Location") == "/", r.status
        assert r.getheader("Set-Cookie", "").startswith("vtru_session=")
    finally:
        for s in stalled:
            s.close()
    assert ui.stop() == 0


def test_clients_that_never_read_do_not_lock_out_the_operator(console):
    ui = console()
    # Each asks for the stylesheet 400 times in one go and reads nothing:
    # the answers fill both ends' buffers and the console's writes stall.
    asks = f"GET /assets/style.css HTTP/1.1\r\nHost: 127.0.0.1:{ui.port}\r\n\r\n".encode() * 400
    deaf = []
    try:
        for _ in range(130):
            s = socket.create_connection(("127.0.0.1", ui.port), timeout=5)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.setblocking(False)
            try:
                s.send(asks)
            except BlockingIOError:
                pass
            deaf.append(s)
        # Let the console take them and begin to answer.
        time.sleep(1)
        assert_operator_answered(ui.port, within=5)
    finally:
        for s in deaf:
            s.close()
    assert ui.stop() == 0


def test_pipelined_slow_requests_do_not_lock_out_the_operator(console):
    ui = console()
    # Each sends 200 sign-ins with a wrong token in one go: every one is
    # answered after half a second, so each connection has work queued
    # for 100 s and is never idle between requests.
    body = "token=wrong"
    asks = (f"POST /login HTTP/1.1\r\nHost: 127.0.0.1:{ui.port}\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            f"Content-Length: {len(body)}\r\n\r\n{body}").encode() * 200
    busy = []
    try:
        for _ in range(130):
            s = socket.create_connection(("127.0.0.1", ui.port), timeout=5)
            s.sendall(asks)
            busy.append(s)
        assert_operator_answered(ui.port, within=5)
    finally:
        for s in busy:
            s.close()
    assert ui.stop() == 0


def test_a_trickling_request_is_closed_at_its_deadline(console):
    ui = console()
    s = stalled_login(ui.port)
    start = time.monotonic()
    closed_after = None
    try:
        # One byte of the body a second: every read brings something, but
        # the request as a whole is due 15 s after its first byte.
        while time.monotonic() - start < 40:
            readable, _, _ = select.select([s], [], [], 1.0)
            if readable:
                try:
                    got = s.recv(4096)
                except ConnectionResetError:
                    got = b""
                assert got == b"", got  # closed without an answer
                closed_after = time.monotonic() - start
                break
            s.sendall(b"a")
    finally:
        s.close()
    assert closed_after is not None, "still open after 40 s"
    assert 10 <= closed_after <= 25, closed_after
    # The console itself is unharmed.
    r, body = request(ui.port, "GET", "/healthz", {"Host": f"127.0.0.1:{ui.port}"})
    assert (r.status, body) == (200, b"ok\n")
    assert ui.stop() == 0
