"""The development forge: a loopback HTTP server speaking the server side
of the runner API, with git over HTTP, faults on demand and a record of
everything it saw."""

import json
import os
import secrets
import shutil
import socket
import tempfile
import threading
import weakref
from http.server import ThreadingHTTPServer

from . import archives
from . import gitbackend
from .faults import Fault, encode_body
from .handler import Handler
from .payload import job_payload
from .state import ForgeState


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    # A runner opens up to 64 long-polls at once; the default backlog of 5
    # would drop connection attempts and leave them to slow SYN retries.
    request_queue_size = 128

    # How long stop() lets requests in progress finish their replies.
    REPLY_GRACE = 5.0

    def __init__(self, address, forge):
        self.forge = forge
        self._conns = set()
        self._busy = set()  # connections in the middle of a request
        self._conns_lock = threading.Condition()
        super().__init__(address, Handler)

    def track(self, conn):
        with self._conns_lock:
            self._conns.add(conn)

    def untrack(self, conn):
        with self._conns_lock:
            self._conns.discard(conn)
            self._busy.discard(conn)
            self._conns_lock.notify_all()

    def set_busy(self, conn, busy):
        with self._conns_lock:
            if busy:
                self._busy.add(conn)
            else:
                self._busy.discard(conn)
                self._conns_lock.notify_all()

    def close_connections(self):
        """Closes every connection once the requests in progress have
        written their replies (for at most REPLY_GRACE seconds): a reply
        cut off after it was recorded would make a client retry what the
        forge has already taken."""
        with self._conns_lock:
            self._conns_lock.wait_for(lambda: not self._busy, timeout=self.REPLY_GRACE)
            conns = list(self._conns)
        for conn in conns:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def handle_error(self, request, client_address):
        if self.forge.verbose:
            super().handle_error(request, client_address)


def _job_id_of(raw):
    """The job number of a raw payload, when its first JSON value has one."""
    try:
        value, _ = json.JSONDecoder().raw_decode(raw.decode("utf-8", "replace").lstrip())
    except ValueError:
        return None
    if isinstance(value, dict):
        for key, member in value.items():
            if key.lower() == "job_id" and type(member) is int:
                return member
    return None


class Forge:
    """A forge on 127.0.0.1 for tests and demos.

    Tokens default to fresh random ones. `poll_hold` is how long a job
    request is held open when no job is queued (settable at any time).
    `repo_root` holds the bare git repositories; by default a temporary
    directory removed with the Forge object. `base_path` ("/forge") serves everything
    below a sub-path. `runner_version`, when set, is the only version text
    accepted. `registered_name`, when set, is the name the forge stores
    for a registering runner instead of the one it asked for.
    `git_credentials`, when set to (user, password), is what the git
    route demands as Basic authentication instead of the runner token (a
    server whose clone addresses carry "user:password@").

    Accessors are thread-safe and return copies. wait_for() and the
    predicates given to it run under the forge's lock: predicates may call
    the accessors but must not block.
    """

    def __init__(self, registration_token=None, runner_token=None, poll_hold=1.0,
                 repo_root=None, port=0, base_path="", runner_version=None,
                 registered_name=None, max_body=64 << 20, verbose=False,
                 git_credentials=None):
        self.registration_token = registration_token or "vreg_" + secrets.token_hex(12)
        self.runner_token = runner_token or "vrun_" + secrets.token_hex(16)
        self.poll_hold = poll_hold
        self.port = port
        self.base_path = base_path.rstrip("/")
        self.runner_version = runner_version
        self.registered_name = registered_name
        self.max_body = max_body
        self.verbose = verbose
        # (user, password): git then demands these as Basic authentication
        # instead of the runner token (settable at any time).
        self.git_credentials = git_credentials
        self.state = ForgeState()
        self.repo_root = repo_root
        if repo_root is None:
            # Kept across stop() and start(); removed with the forge object.
            self.repo_root = tempfile.mkdtemp(prefix="devforge-repos-")
            weakref.finalize(self, shutil.rmtree, self.repo_root, True)
        self._httpd = None
        self._thread = None

    # -- life --------------------------------------------------------------

    def start(self):
        """Listens on 127.0.0.1 (on `port`; 0 picks a free one) and serves
        on a thread of its own. A stopped forge may be started again."""
        self.state.stopping.clear()
        self._httpd = _Server(("127.0.0.1", self.port), self)
        self.port = self._httpd.server_address[1]
        # The interval only bounds how long stop() waits for the accept loop.
        self._thread = threading.Thread(target=self._httpd.serve_forever, args=(0.05,),
                                        name="devforge", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        """Stops serving: held job requests end with 204, open connections
        are closed. Records, queue and repositories stay."""
        if self._httpd is None:
            return
        self.state.stopping.set()
        self.state.wake_polls()
        self._httpd.shutdown()
        self._httpd.close_connections()
        self._httpd.server_close()
        self._thread.join()
        self._httpd = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def url(self):
        """Base URL of the runner API, without a trailing "/"."""
        return f"http://127.0.0.1:{self.port}{self.base_path}"

    # -- jobs --------------------------------------------------------------

    def enqueue_job(self, payload):
        """Queues a payload (a dict, or str/bytes sent exactly as given) and
        wakes a held job request. Returns its job_id (None for a raw
        payload without one)."""
        if isinstance(payload, dict):
            raw, job_id = json.dumps(payload).encode(), payload["job_id"]
        else:
            raw = payload.encode() if isinstance(payload, str) else bytes(payload)
            job_id = _job_id_of(raw)
        self.state.enqueue(job_id, raw)
        return job_id

    def add_job(self, **kwargs):
        """Builds a payload with job_payload(next free id, **kwargs), queues
        it and returns the job id."""
        with self.state.lock:
            job_id = self.state.next_job_id()
            self.enqueue_job(job_payload(job_id, **kwargs))
            return job_id

    def redeliver(self, job_id):
        """Hands out a job that was queued before once more (the same
        payload bytes), as a forge that delivers a job twice would."""
        self.state.requeue(job_id)

    def cancel_job(self, job_id, cancel=True):
        """Sets the cancel switch that every later log reply of the job carries."""
        self.state.set_cancel(job_id, cancel)

    def set_inputs(self, job_id, data):
        """The job's inputs archive: bytes as they are, or {name: content}
        packed with archives.make_archive."""
        if isinstance(data, dict):
            data = archives.make_archive(data)
        self.state.set_inputs(job_id, data)

    def set_heartbeat_reply(self, name=None, paused=False):
        """What heartbeat replies say; name None means the registered name,
        or the runner's own when none registered."""
        with self.state.lock:
            self.state.heartbeat_name = name
            self.state.heartbeat_paused = paused

    # -- faults ------------------------------------------------------------

    def fail(self, endpoint, status, body=b"", count=1, job_id=None, headers=()):
        """The next `count` requests (None: all until cleared) to `endpoint`
        (for job `job_id` only, when given) get `status` and `body` (dict
        as JSON, str as text), with the reply headers `headers` ((name,
        value) pairs, such as a redirect's Location)."""
        data, content_type = encode_body(body)
        self.state.add_fault(endpoint, Fault("fail", count, job_id, status=status,
                                             body=data, content_type=content_type,
                                             headers=tuple(headers)))

    def delay(self, endpoint, seconds, count=1, job_id=None):
        """The next `count` requests to `endpoint` wait `seconds` before
        they are handled."""
        self.state.add_fault(endpoint, Fault("delay", count, job_id, seconds=seconds))

    def drop(self, endpoint, count=1, job_id=None, after=False):
        """The next `count` requests to `endpoint` see their connection
        closed without a reply; with after=True only once the request was
        handled and recorded (a reply lost on the way)."""
        self.state.add_fault(endpoint, Fault("drop", count, job_id, after=after))

    def clear_faults(self, endpoint=None):
        self.state.clear_faults(endpoint)

    # -- git -----------------------------------------------------------------

    def clone_url(self, name):
        name = name[:-4] if name.endswith(".git") else name
        return f"{self.url}/git/{name}.git"

    def create_repo(self, name, files, branch="main", message="initial commit"):
        """Creates bare repository `name` with one commit of `files`
        ({path: str | bytes | (content, mode)}); returns (clone URL, sha)."""
        if self._repo_exists(name):
            raise ValueError(f"repository {name!r} exists")
        sha = gitbackend.commit_files(self.repo_root, name, files, message, branch)
        return self.clone_url(name), sha

    def commit(self, name, files, message="update", branch="main"):
        """Adds a commit of `files` to an existing repository; returns its sha."""
        if not self._repo_exists(name):
            raise ValueError(f"no repository {name!r}")
        return gitbackend.commit_files(self.repo_root, name, files, message, branch)

    def _repo_exists(self, name):
        return os.path.isdir(gitbackend.repo_dir(self.repo_root, name))

    # -- records -------------------------------------------------------------

    def requests(self, path_prefix=None, endpoint=None):
        """Recorded requests, oldest first; `path_prefix` is matched against
        the path as sent (base path included)."""
        return self.state.requests(path_prefix, endpoint)

    def rejections(self):
        """Requests the forge refused, with the reason."""
        return self.state.rejections()

    def registrations(self):
        return self.state.registrations()

    def heartbeats(self):
        """Bodies of accepted heartbeats: {"draining": bool, "name": str}."""
        return self.state.heartbeats()

    def polls_in_flight(self):
        """Job requests being held open right now."""
        return self.state.polls_in_flight()

    def queued(self):
        """Jobs waiting to be handed out."""
        return self.state.queued()

    def job_state(self, job_id):
        """"queued", "dispatched", "finished", or None for an unknown job."""
        return self.state.job_state(job_id)

    def job_times(self, job_id):
        """Wall-clock times (time.time()) of the job's steps on the forge:
        {"queued", "dispatched", "finished"}, each present once it happened
        (the first enqueue, the first hand-out, the accepted finish)."""
        return self.state.job_times(job_id)

    def logs(self, job_id):
        """JobLog with .posts, .text and .lines (texts without time stamps)."""
        return self.state.logs(job_id)

    def finish(self, job_id):
        """The finish report {"message", "status"}, or None."""
        return self.state.finish(job_id)

    def finished_jobs(self):
        return self.state.finished_jobs()

    def artifacts(self, job_id):
        """{cleaned name: bytes} of the job's last accepted upload, or None."""
        uploads = self.state.uploads(job_id)
        return uploads[-1].files if uploads else None

    def artifact_uploads(self, job_id):
        """Every accepted upload: archives.Upload with .raw, .entries, .files."""
        return self.state.uploads(job_id)

    def wait_for(self, predicate, timeout=10.0):
        """Waits until predicate() is true, woken by every recorded event;
        returns its value or raises TimeoutError."""
        return self.state.wait_for(predicate, timeout)

    def wait_finished(self, job_id, timeout=30.0):
        """Waits for the job's finish report and returns it."""
        return self.wait_for(lambda: self.finish(job_id), timeout)
