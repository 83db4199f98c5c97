"""Request bodies (Content-Length or chunked) and replies for the forge's
HTTP/1.1 handler."""

import dataclasses
import json

_CHUNK = 64 << 10


class BodyError(Exception):
    def __init__(self, status, reason):
        super().__init__(reason)
        self.status = status


@dataclasses.dataclass
class Reply:
    status: int
    body: bytes = b""
    content_type: object = None
    headers: tuple = ()


def json_reply(status, value, headers=()):
    return Reply(status, json.dumps(value).encode(), "application/json", headers)


def message_reply(status, message, headers=()):
    return json_reply(status, {"message": message}, headers)


def body_chunks(rfile, headers, limit):
    """Yields the request body in pieces: chunked transfer coding or
    Content-Length, none at all otherwise. Raises BodyError past `limit`
    bytes or on a malformed body."""
    coding = (headers.get("Transfer-Encoding") or "").strip().lower()
    if coding == "chunked":
        yield from _chunked(rfile, limit)
        return
    if coding:
        raise BodyError(501, f"transfer coding {coding!r} not supported")
    length = headers.get("Content-Length")
    if length is None:
        return
    try:
        left = int(length)
    except ValueError:
        raise BodyError(400, "bad Content-Length") from None
    if left < 0:
        raise BodyError(400, "bad Content-Length")
    if left > limit:
        raise BodyError(413, "too large")
    while left:
        piece = rfile.read(min(left, _CHUNK))
        if not piece:
            raise BodyError(400, "body ended early")
        left -= len(piece)
        yield piece


def _chunked(rfile, limit):
    total = 0
    while True:
        line = rfile.readline(1024)
        try:
            size = int(line.split(b";")[0].strip(), 16)
        except ValueError:
            raise BodyError(400, "bad chunk size line") from None
        if size == 0:
            break
        total += size
        if total > limit:
            raise BodyError(413, "too large")
        while size:
            piece = rfile.read(min(size, _CHUNK))
            if not piece:
                raise BodyError(400, "body ended early")
            size -= len(piece)
            yield piece
        if rfile.readline(3) not in (b"\r\n", b"\n"):
            raise BodyError(400, "chunk not followed by a line break")
    while rfile.readline(1024) not in (b"\r\n", b"\n", b""):
        pass  # trailer fields


def read_body(rfile, headers, limit):
    return b"".join(body_chunks(rfile, headers, limit))
