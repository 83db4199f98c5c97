"""Faults on demand: canned failure replies, delays and dropped
connections, per endpoint and optionally per job.

Not thread-safe on its own; the forge state calls it under its lock.
"""

import dataclasses
import json

ENDPOINTS = ("register", "heartbeat", "request", "log", "inputs", "artifacts",
             "finish", "git")


@dataclasses.dataclass
class Fault:
    kind: str  # "fail", "drop" or "delay"
    count: object  # requests left to hit; None for every request until cleared
    job_id: object = None  # None matches every job
    status: int = 0
    body: bytes = b""
    content_type: str = "text/plain"
    seconds: float = 0.0
    after: bool = False  # drop only after the request was handled and recorded
    headers: tuple = ()  # extra reply headers of a fail fault ((name, value), ...)

    def matches(self, job_id):
        return self.job_id is None or self.job_id == job_id


def encode_body(body):
    """A fault body: dict/list as JSON, str as text, bytes as they are."""
    if isinstance(body, (dict, list)):
        return json.dumps(body).encode(), "application/json"
    if isinstance(body, str):
        return body.encode(), "text/plain"
    return bytes(body), "application/octet-stream"


class FaultTable:
    def __init__(self):
        self._replies = {name: [] for name in ENDPOINTS}  # fail and drop, in order
        self._delays = {name: [] for name in ENDPOINTS}

    def add(self, endpoint, fault):
        if endpoint not in ENDPOINTS:
            raise ValueError(f"unknown endpoint {endpoint!r}; one of {', '.join(ENDPOINTS)}")
        if fault.count is not None and fault.count < 1:
            raise ValueError("count must be at least 1, or None for every request")
        table = self._delays if fault.kind == "delay" else self._replies
        table[endpoint].append(fault)

    def clear(self, endpoint=None):
        for name in ENDPOINTS if endpoint is None else (endpoint,):
            self._replies[name].clear()
            self._delays[name].clear()

    def take(self, endpoint, job_id):
        """(delay or None, fail/drop fault or None) for one request; each
        fault taken counts one request off."""
        return (self._take(self._delays, endpoint, job_id),
                self._take(self._replies, endpoint, job_id))

    @staticmethod
    def _take(table, endpoint, job_id):
        queue = table.get(endpoint, [])
        for i, fault in enumerate(queue):
            if fault.matches(job_id):
                if fault.count is not None:
                    fault.count -= 1
                    if fault.count == 0:
                        del queue[i]
                return fault
        return None
