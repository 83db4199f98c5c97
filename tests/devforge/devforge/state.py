"""Everything the forge knows and records: the job queue, per-job logs,
inputs, artifacts and finish reports, every request, every rejection.

One re-entrant lock guards all of it. Two conditions share that lock:
`changed` is notified on every recorded event (tests wait on it), and
`jobs_ready` is notified when a job is queued or the forge stops (held job
requests wait on it). Accessors return copies, so callers never see a
record change under them.
"""

import copy
import dataclasses
import json
import re
import threading
import time

from . import faults as faultmod

_LOG_LINE = re.compile(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\t[^\n]*\n")


@dataclasses.dataclass
class Request:
    seq: int
    time: float  # wall clock at arrival
    method: str
    path: str  # as sent, query included
    endpoint: object  # name from faults.ENDPOINTS, or None for unknown paths
    job_id: object
    headers: list  # (name, value) pairs as sent
    body: bytes = b""
    status: object = None  # reply status; None while open, 0 when dropped
    fault: object = None  # "fail", "drop", "delay" or "delay+fail" etc. when applied
    note: str = ""  # why the forge refused it, or what git http-backend said

    def header(self, name):
        """The first value of a header, or None."""
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def text(self):
        return self.body.decode("utf-8", "replace")

    def json(self):
        return json.loads(self.body)


@dataclasses.dataclass
class Rejection:
    seq: int  # the request's seq
    endpoint: object
    status: int
    reason: str


@dataclasses.dataclass
class JobLog:
    posts: list  # each accepted post's body as text, in arrival order
    text: str  # all posts joined
    lines: list  # each line's text without its time stamp and tab


@dataclasses.dataclass
class _Job:
    payload: bytes = b""
    queued: bool = False  # ever enqueued: the forge knows this job
    state: str = "new"  # new, queued, dispatched, finished
    cancel: bool = False
    inputs: object = None  # bytes, or None for an empty archive
    posts: list = dataclasses.field(default_factory=list)
    finishes: list = dataclasses.field(default_factory=list)
    uploads: list = dataclasses.field(default_factory=list)
    # Wall-clock times (time.time(), as Request.time) of the first enqueue,
    # the first hand-out and the accepted finish report; for benchmarks.
    times: dict = dataclasses.field(default_factory=dict)


def check_log_body(body):
    """None when the body is whole time-stamped lines, else the reason."""
    pos = 0
    while pos < len(body):
        match = _LOG_LINE.match(body, pos)
        if not match:
            line = body[pos:body.find(b"\n", pos) + 1 or len(body)]
            return f"log line is not time stamp, tab, text, line break: {line[:80]!r}"
        pos = match.end()
    return None


class ForgeState:
    def __init__(self):
        self.lock = threading.RLock()
        self.changed = threading.Condition(self.lock)
        self.jobs_ready = threading.Condition(self.lock)
        self.stopping = threading.Event()
        self.faults = faultmod.FaultTable()
        self._requests = []
        self._rejections = []
        self._registrations = []
        self._heartbeats = []
        self._queue = []  # job ids (or None for raw payloads) in order
        self._raw_queue = []  # payload bytes, parallel to _queue
        self._jobs = {}
        self._polls = 0
        self._max_job_id = 0
        self._next_runner_id = 1
        self.heartbeat_name = None  # None: the registered name, else the runner's own
        self.heartbeat_paused = False

    # -- recording -----------------------------------------------------

    def _notify(self):
        self.changed.notify_all()

    def begin(self, method, path, endpoint, job_id, headers):
        with self.lock:
            rec = Request(len(self._requests) + 1, time.time(), method, path,
                          endpoint, job_id, list(headers))
            self._requests.append(rec)
            self._notify()
            return rec

    def update(self, rec, **fields):
        with self.lock:
            for key, value in fields.items():
                setattr(rec, key, value)
            self._notify()

    def reject(self, rec, status, reason):
        with self.lock:
            rec.note = reason
            self._rejections.append(Rejection(rec.seq, rec.endpoint, status, reason))
            self._notify()

    def take_faults(self, endpoint, job_id):
        with self.lock:
            return self.faults.take(endpoint, job_id)

    def add_fault(self, endpoint, fault):
        with self.lock:
            self.faults.add(endpoint, fault)

    def clear_faults(self, endpoint=None):
        with self.lock:
            self.faults.clear(endpoint)

    # -- registration and heartbeat --------------------------------------

    def register(self, body, stored_name):
        """Records a registration (the request's members plus `id` and
        `stored_name`) and returns the new runner's id."""
        with self.lock:
            runner_id = self._next_runner_id
            self._next_runner_id += 1
            self._registrations.append(dict(body, id=runner_id, stored_name=stored_name))
            self._notify()
            return runner_id

    def heartbeat(self, body):
        """Records a heartbeat and returns the reply's name and paused."""
        with self.lock:
            self._heartbeats.append(dict(body))
            self._notify()
            name = self.heartbeat_name
            if name is None:
                name = (self._registrations[-1]["stored_name"] if self._registrations
                        else body["name"])
            return name, self.heartbeat_paused

    # -- jobs --------------------------------------------------------------

    def _job(self, job_id):
        return self._jobs.setdefault(job_id, _Job())

    def knows(self, job_id):
        with self.lock:
            return job_id in self._jobs and self._jobs[job_id].queued

    def enqueue(self, job_id, raw):
        with self.lock:
            if job_id is not None:
                job = self._job(job_id)
                if job.queued:
                    raise ValueError(f"job {job_id} was enqueued before")
                job.payload, job.queued, job.state = raw, True, "queued"
                job.times["queued"] = time.time()
                self._max_job_id = max(self._max_job_id, job_id)
            self._queue.append(job_id)
            self._raw_queue.append(raw)
            self.jobs_ready.notify_all()
            self._notify()

    def requeue(self, job_id):
        """Queues a known job's payload once more, as a forge that hands
        out a job twice would; its state is left as it is."""
        with self.lock:
            job = self._jobs.get(job_id)
            if job is None or not job.queued:
                raise ValueError(f"job {job_id} was never enqueued")
            self._queue.append(job_id)
            self._raw_queue.append(job.payload)
            self.jobs_ready.notify_all()
            self._notify()

    def next_job_id(self):
        with self.lock:
            return self._max_job_id + 1

    def next_job(self, hold, client_alive):
        """Long-poll: waits up to `hold` seconds for a queued job and hands
        out the oldest one's payload bytes. Returns None when none came (or
        the forge stops), and also when the client went away meanwhile; in
        that case the job stays queued for the next request."""
        deadline = time.monotonic() + hold
        with self.lock:
            self._polls += 1
            self._notify()
            try:
                while not self.stopping.is_set():
                    if self._queue:
                        if not client_alive():
                            return None
                        return self._dispatch()
                    remaining = deadline - time.monotonic()
                    if remaining <= 0:
                        return None
                    self.jobs_ready.wait(remaining)
                return None
            finally:
                self._polls -= 1
                self._notify()

    def _dispatch(self):
        job_id = self._queue.pop(0)
        raw = self._raw_queue.pop(0)
        if job_id is not None and self._jobs[job_id].state == "queued":
            self._jobs[job_id].state = "dispatched"
            self._jobs[job_id].times["dispatched"] = time.time()
        self._notify()
        return raw

    def wake_polls(self):
        with self.lock:
            self.jobs_ready.notify_all()

    def set_cancel(self, job_id, cancel):
        with self.lock:
            self._job(job_id).cancel = cancel
            self._notify()

    def set_inputs(self, job_id, data):
        with self.lock:
            self._job(job_id).inputs = data

    def inputs(self, job_id):
        with self.lock:
            return self._job(job_id).inputs

    def add_log(self, job_id, body):
        """Records an accepted log post; returns the job's cancel switch."""
        with self.lock:
            job = self._job(job_id)
            job.posts.append(body)
            self._notify()
            return job.cancel

    def add_upload(self, job_id, upload):
        with self.lock:
            self._job(job_id).uploads.append(upload)
            self._notify()

    def add_finish(self, job_id, report):
        """Records a finish report; False when the job had one already."""
        with self.lock:
            job = self._job(job_id)
            if job.finishes:
                return False
            job.finishes.append(dict(report))
            job.state = "finished"
            job.times["finished"] = time.time()
            self._notify()
            return True

    # -- accessors -------------------------------------------------------

    def requests(self, path_prefix=None, endpoint=None):
        with self.lock:
            return [copy.deepcopy(r) for r in self._requests
                    if (path_prefix is None or r.path.startswith(path_prefix))
                    and (endpoint is None or r.endpoint == endpoint)]

    def rejections(self):
        with self.lock:
            return [dataclasses.replace(r) for r in self._rejections]

    def registrations(self):
        with self.lock:
            return copy.deepcopy(self._registrations)

    def heartbeats(self):
        with self.lock:
            return copy.deepcopy(self._heartbeats)

    def polls_in_flight(self):
        with self.lock:
            return self._polls

    def queued(self):
        with self.lock:
            return len(self._queue)

    def job_state(self, job_id):
        with self.lock:
            job = self._jobs.get(job_id)
            return job.state if job and job.queued else None

    def logs(self, job_id):
        with self.lock:
            posts = [p.decode("utf-8", "replace") for p in self._job(job_id).posts]
        text = "".join(posts)
        lines = [line.split("\t", 1)[-1] for line in text.split("\n")[:-1]]
        return JobLog(posts, text, lines)

    def job_times(self, job_id):
        with self.lock:
            job = self._jobs.get(job_id)
            return dict(job.times) if job else {}

    def finish(self, job_id):
        with self.lock:
            finishes = self._job(job_id).finishes
            return dict(finishes[-1]) if finishes else None

    def uploads(self, job_id):
        with self.lock:
            return copy.deepcopy(self._job(job_id).uploads)

    def finished_jobs(self):
        with self.lock:
            return sorted(i for i, j in self._jobs.items() if j.finishes)

    def wait_for(self, predicate, timeout):
        with self.lock:
            result = self.changed.wait_for(predicate, timeout)
        if not result:
            raise TimeoutError(f"condition not met within {timeout} s")
        return result
