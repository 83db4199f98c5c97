"""The forge's HTTP handler: routing, the runner API endpoints, faults,
and git over smart HTTP.

Every request is recorded on arrival. Checks are strict: a request that
differs from what the runner is meant to send is refused (400, 401, 404,
409, 413) and the refusal is recorded with its reason, so a test can
assert that nothing was refused.
"""

import base64
import binascii
import hmac
import json
import re
import select
import socket
from http.server import BaseHTTPRequestHandler

from . import archives
from . import gitbackend
from .httpio import BodyError, Reply, body_chunks, json_reply, message_reply, read_body
from .state import check_log_body

ROUTES = (
    (re.compile(r"/api/v1/runners/register"), "POST", "register"),
    (re.compile(r"/api/v1/runner/heartbeat"), "POST", "heartbeat"),
    (re.compile(r"/api/v1/runner/jobs/request"), "POST", "request"),
    (re.compile(r"/api/v1/runner/jobs/([0-9]+)/log"), "POST", "log"),
    (re.compile(r"/api/v1/runner/jobs/([0-9]+)/inputs"), "GET", "inputs"),
    (re.compile(r"/api/v1/runner/jobs/([0-9]+)/artifacts"), "PUT", "artifacts"),
    (re.compile(r"/api/v1/runner/jobs/([0-9]+)/finish"), "POST", "finish"),
    (re.compile(r"/git/(.+)"), None, "git"),
)
FINISH_STATUSES = ("success", "failed", "canceled")
BEARER_CHALLENGE = (("WWW-Authenticate", 'Bearer realm="devforge"'),)
BASIC_CHALLENGE = (("WWW-Authenticate", 'Basic realm="devforge"'),)


class Refuse(Exception):
    def __init__(self, status, reason, headers=()):
        super().__init__(reason)
        self.status, self.reason, self.headers = status, reason, headers


def route(path):
    """(endpoint, job id or None, method or None for any) or Nones."""
    for pattern, method, endpoint in ROUTES:
        match = pattern.fullmatch(path)
        if match:
            job_id = int(match.group(1)) if endpoint != "git" and match.lastindex else None
            return endpoint, job_id, method, match
    return None, None, None, None


def json_members(body, members):
    """Decodes a flat JSON object whose members are exactly `members`
    ((name, type) pairs) in that order; the runner writes them sorted."""
    try:
        pairs = json.loads(body, object_pairs_hook=lambda p: p)
    except ValueError as err:
        raise Refuse(400, f"body is not JSON: {err}") from None
    if not isinstance(pairs, list) or not all(isinstance(p, tuple) for p in pairs):
        raise Refuse(400, "body is not a JSON object")
    names = [name for name, _ in pairs]
    want = [name for name, _ in members]
    if names != want:
        raise Refuse(400, f"members must be {want} in this order, got {names}")
    value = dict(pairs)
    for name, kind in members:
        if type(value[name]) is not kind:
            raise Refuse(400, f"member {name!r} must be a JSON {kind.__name__}")
    return value


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "devforge"
    rec = None

    # -- plumbing ----------------------------------------------------------

    @property
    def forge(self):
        return self.server.forge

    @property
    def state(self):
        return self.server.forge.state

    def setup(self):
        super().setup()
        # Replies go out as they are written, as HTTP servers commonly send
        # them (Go's net/http, nginx's tcp_nodelay): with Nagle's algorithm a
        # reply written in pieces (git's, chunked) waits for the client's
        # delayed acknowledgement, about 40 ms on Linux, on most git POSTs.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.server.track(self.connection)

    def finish(self):
        try:
            super().finish()
        finally:
            self.server.untrack(self.connection)

    # A connection is busy from its request line until its reply is
    # written; between requests it is idle, and stop() may close it.
    def parse_request(self):
        self.server.set_busy(self.connection, True)
        return super().parse_request()

    def handle_one_request(self):
        try:
            super().handle_one_request()
        finally:
            self.server.set_busy(self.connection, False)

    def log_message(self, fmt, *args):
        if self.forge.verbose:
            super().log_message(fmt, *args)

    def do_GET(self):
        try:
            self.dispatch()
        except (ConnectionError, OSError):
            self.close_connection = True
            if self.rec is not None and self.rec.status is None:
                self.state.update(self.rec, status=0)

    do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_GET

    def send(self, reply):
        self.state.update(self.rec, status=reply.status)  # recorded before the client sees it
        self.send_response(reply.status)
        for name, value in reply.headers:
            self.send_header(name, value)
        if reply.status != 204 and reply.status >= 200:
            if reply.content_type:
                self.send_header("Content-Type", reply.content_type)
            self.send_header("Content-Length", str(len(reply.body)))
        self.end_headers()
        if reply.status != 204 and self.command != "HEAD":
            self.wfile.write(reply.body)

    def refuse(self, err):
        self.state.reject(self.rec, err.status, err.reason)
        self.send(message_reply(err.status, err.reason, err.headers))

    def drop(self):
        """Closes the connection without a reply."""
        self.close_connection = True
        self.state.update(self.rec, status=0)
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def client_alive(self):
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
            return not readable or self.connection.recv(1, socket.MSG_PEEK) != b""
        except OSError:
            return False

    # -- dispatch ----------------------------------------------------------

    def dispatch(self):
        path, _, query = self.path.partition("?")
        base = self.forge.base_path
        under_base = path.startswith(base + "/")
        endpoint, job_id, method, match = route(path[len(base):]) if under_base else (None,) * 4
        self.rec = self.state.begin(self.command, self.path, endpoint, job_id,
                                    self.headers.items())
        if endpoint == "git":
            return self.serve_git(match.group(1), query)
        try:
            body = read_body(self.rfile, self.headers, self.forge.max_body)
        except BodyError as err:
            self.close_connection = True
            return self.refuse(Refuse(err.status, str(err)))
        self.state.update(self.rec, body=body)
        if endpoint is None:
            return self.refuse(Refuse(404, "not found"))
        if self.command != method:
            return self.refuse(Refuse(405, f"use {method}", (("Allow", method),)))

        fault = self.apply_faults(endpoint, job_id)
        if fault and (fault.kind == "fail" or not fault.after):
            return
        try:
            reply = getattr(self, "on_" + endpoint)(body, job_id)
        except Refuse as err:
            return self.refuse(err)
        if reply is None or fault:
            return self.drop()
        self.send(reply)

    def apply_faults(self, endpoint, job_id):
        """Applies a queued delay, then a queued failure or drop. Returns
        the failure or drop fault, which was answered already unless it is
        a drop after handling."""
        delay, fault = self.state.take_faults(endpoint, job_id)
        kinds = [f.kind for f in (delay, fault) if f]
        if not kinds:
            return None
        self.state.update(self.rec, fault="+".join(kinds))
        if delay:
            self.state.stopping.wait(delay.seconds)
        if fault and fault.kind == "fail":
            self.send(Reply(fault.status, fault.body, fault.content_type, fault.headers))
        elif fault and not fault.after:
            self.drop()
        return fault

    # -- runner API ----------------------------------------------------------

    def single(self, name):
        values = self.headers.get_all(name) or []
        if len(values) > 1:
            raise Refuse(400, f"more than one {name} header")
        return values[0] if values else None

    def check_runner(self, content_type):
        """Runner token, version header and content type of a runner request."""
        auth = self.single("Authorization")
        if auth is None:
            raise Refuse(401, "missing Authorization header", BEARER_CHALLENGE)
        scheme, _, token = auth.partition(" ")
        if scheme != "Bearer" or not hmac.compare_digest(
                token.encode(), self.forge.runner_token.encode()):
            raise Refuse(401, "invalid runner token", BEARER_CHALLENGE)
        version = self.single("X-Runner-Version")
        if not version:
            raise Refuse(400, "missing X-Runner-Version header")
        self.check_version(version)
        self.check_content_type(content_type)

    def check_version(self, version):
        want = self.forge.runner_version
        if want is not None and version != want:
            raise Refuse(400, f"runner version {version!r}, want {want!r}")

    def check_content_type(self, want):
        got = self.single("Content-Type")
        if got != want:
            raise Refuse(400, f"Content-Type {got!r}, want {want!r}")

    def check_job(self, job_id):
        if not self.state.knows(job_id):
            raise Refuse(404, f"unknown job {job_id}")

    def on_register(self, body, _):
        for name in ("Authorization", "X-Runner-Version"):
            if self.headers.get_all(name):
                raise Refuse(400, f"registration carries no {name} header")
        self.check_content_type("application/json")
        req = json_members(body, (("name", str), ("token", str), ("version", str)))
        if not req["version"]:
            raise Refuse(400, "empty version")
        self.check_version(req["version"])
        if not hmac.compare_digest(req["token"].encode(),
                                   self.forge.registration_token.encode()):
            raise Refuse(403, "unknown registration token")
        name = self.forge.registered_name or req["name"]
        runner_id = self.state.register(req, name)
        return json_reply(201, {"id": runner_id, "name": name,
                                "token": self.forge.runner_token})

    def on_heartbeat(self, body, _):
        self.check_runner("application/json")
        req = json_members(body, (("draining", bool), ("name", str)))
        name, paused = self.state.heartbeat(req)
        return json_reply(200, {"name": name, "paused": paused})

    def on_request(self, body, _):
        self.check_runner("application/json")
        if body != b"{}":
            raise Refuse(400, 'job request body must be "{}"')
        payload = self.state.next_job(self.forge.poll_hold, self.client_alive)
        if payload is not None:
            return Reply(200, payload, "application/json")
        return Reply(204) if self.client_alive() else None

    def on_log(self, body, job_id):
        self.check_runner("text/plain")
        self.check_job(job_id)
        problem = check_log_body(body)
        if problem:
            raise Refuse(400, problem)
        return json_reply(200, {"cancel": self.state.add_log(job_id, body)})

    def on_inputs(self, _, job_id):
        self.check_runner(None)
        self.check_job(job_id)
        data = self.state.inputs(job_id)
        return Reply(200, archives.EMPTY_ARCHIVE if data is None else data,
                     "application/gzip")

    def on_artifacts(self, body, job_id):
        self.check_runner("application/gzip")
        self.check_job(job_id)
        try:
            upload = archives.unpack(body)
        except archives.ArchiveError as err:
            raise Refuse(400, str(err)) from None
        self.state.add_upload(job_id, upload)
        return json_reply(200, {"files": len(upload.files)})

    def on_finish(self, body, job_id):
        self.check_runner("application/json")
        self.check_job(job_id)
        req = json_members(body, (("message", str), ("status", str)))
        if req["status"] not in FINISH_STATUSES:
            raise Refuse(400, f"status {req['status']!r} is not one of {FINISH_STATUSES}")
        if not self.state.add_finish(job_id, req):
            raise Refuse(409, f"job {job_id} has finished already")
        return json_reply(200, {})

    # -- git -------------------------------------------------------------

    def serve_git(self, rest, query):
        chunks = body_chunks(self.rfile, self.headers, self.forge.max_body)
        try:
            if ".." in rest.split("/"):
                raise Refuse(404, "not found")
            self.check_git_auth(self.single("Authorization") or "")
        except Refuse as err:
            self.discard(chunks)
            return self.refuse(err)
        fault = self.apply_faults("git", None)
        if fault and (fault.kind == "fail" or not fault.after):
            return self.discard(chunks)
        env = gitbackend.cgi_env(self.forge.repo_root, self.command, "/" + rest, query,
                                 self.headers, self.client_address[0])
        backend = gitbackend.Backend(env)
        backend.feed(chunks)
        try:
            head = backend.head()
            if head is None:
                self.send(message_reply(502, "git http-backend gave no reply"))
            else:
                self.stream(*head, backend.chunks())
        except OSError:
            backend.kill()
            raise
        finally:
            backend.wait()
            if backend.stderr:
                self.state.update(self.rec, note=backend.stderr.decode(errors="replace"))

    def check_git_auth(self, auth):
        """The runner token as a bearer token, or, while the forge has
        git_credentials, exactly those as Basic authentication instead."""
        scheme, _, token = auth.partition(" ")
        creds = self.forge.git_credentials
        if creds is None:
            if scheme != "Bearer" or not hmac.compare_digest(
                    token.encode(), self.forge.runner_token.encode()):
                raise Refuse(401, "git needs the runner token as a bearer token",
                             BEARER_CHALLENGE)
            return
        try:
            given = base64.b64decode(token.encode("ascii"), validate=True)
        except (binascii.Error, UnicodeEncodeError):
            given = None
        user, password = creds
        want = (user + ":" + password).encode()
        if scheme != "Basic" or given is None or not hmac.compare_digest(given, want):
            raise Refuse(401, "git needs the repository's credentials as Basic authentication",
                         BASIC_CHALLENGE)

    def discard(self, chunks):
        try:
            for _ in chunks:
                pass
        except BodyError:
            self.close_connection = True

    def stream(self, status, headers, chunks):
        """Sends a reply of unknown length with chunked transfer coding."""
        self.state.update(self.rec, status=status)
        self.send_response(status)
        for name, value in headers:
            if name.lower() not in ("content-length", "transfer-encoding", "connection"):
                self.send_header(name, value)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for chunk in chunks:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
        self.wfile.write(b"0\r\n\r\n")
