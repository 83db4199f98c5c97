"""The transfer archive: a gzip stream holding a POSIX ustar archive of
regular files with "/" separators.

Uploaded artifacts are checked strictly against the format the runner
writes (ustar headers, PAX where a name does not fit, regular files only,
mode 0644, no owner, whole-second times) and unpacked into memory.
"""

import dataclasses
import gzip
import io
import posixpath
import re
import tarfile
import time
import zlib

USTAR_MAGIC = b"ustar\x0000"  # magic "ustar\0" followed by version "00"
MAX_UNPACKED = 256 << 20
MAX_ENTRIES = 10_000


class ArchiveError(Exception):
    """An archive the forge refuses; the text goes back to the client."""


@dataclasses.dataclass
class Entry:
    name: str  # as stored in the archive
    size: int
    mode: int
    mtime: float


@dataclasses.dataclass
class Upload:
    raw: bytes  # the request body as received
    entries: list  # Entry per archive member, in archive order
    files: dict  # cleaned name -> content; a later entry replaces an earlier one


def make_archive(files):
    """Packs {name: bytes or str} into a gzip-compressed ustar archive the
    way the runner does (mode 0644, no owner). {} gives an empty archive."""
    buf = io.BytesIO()
    with gzip.GzipFile(fileobj=buf, mode="wb", mtime=0) as gz:
        with tarfile.open(fileobj=gz, mode="w", format=tarfile.PAX_FORMAT) as tar:
            now = int(time.time())
            for name, content in files.items():
                data = content.encode() if isinstance(content, str) else content
                info = tarfile.TarInfo(name)
                info.size, info.mode, info.mtime = len(data), 0o644, now
                tar.addfile(info, io.BytesIO(data))
    return buf.getvalue()


EMPTY_ARCHIVE = make_archive({})


def quote(text):
    """Double-quoted with backslash escapes, as the runner quotes names."""
    out = []
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\r":
            out.append("\\r")
        elif not ch.isprintable():
            code = ord(ch)
            out.append(f"\\x{code:02x}" if code < 0x80 else
                       f"\\u{code:04x}" if code < 0x10000 else f"\\U{code:08x}")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def clean_name(name):
    """The lexically cleaned entry name, or None when it is unsafe."""
    if name.startswith("/") or re.match(r"^[A-Za-z]:", name):
        return None
    cleaned = posixpath.normpath(name)
    if cleaned in (".", "..") or cleaned.startswith("../"):
        return None
    return cleaned


def _gunzip(raw):
    if raw[:2] != b"\x1f\x8b":
        raise ArchiveError("not a gzip stream")
    inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
    try:
        data = inflater.decompress(raw, MAX_UNPACKED + 1)
    except zlib.error as err:
        raise ArchiveError(f"gzip: {err}") from None
    if len(data) > MAX_UNPACKED:
        raise ArchiveError("archive too large")
    if not inflater.eof:
        raise ArchiveError("gzip: unexpected end of stream")
    return data


def _check_member(data, member):
    magic = data[member.offset + 257:member.offset + 265]
    if magic != USTAR_MAGIC:
        raise ArchiveError(f"entry {quote(member.name)}: not a POSIX ustar header")
    if member.type != tarfile.REGTYPE:
        raise ArchiveError(f"entry {quote(member.name)}: not a regular file "
                           f"(type {member.type!r})")
    if member.mode != 0o644:
        raise ArchiveError(f"entry {quote(member.name)}: mode {member.mode:o}, want 644")
    if (member.uid, member.gid, member.uname, member.gname) != (0, 0, "", ""):
        raise ArchiveError(f"entry {quote(member.name)}: has an owner")
    if member.mtime != int(member.mtime):
        raise ArchiveError(f"entry {quote(member.name)}: time is not in whole seconds")


def unpack(raw):
    """Checks and unpacks an uploaded archive into an Upload.

    Raises ArchiveError for a stream that is not gzip, a broken tar stream,
    an unsafe entry name ("unsafe path %q"), or an entry that the runner
    would not have written.
    """
    data = _gunzip(raw)
    entries, files = [], {}
    try:
        with tarfile.open(fileobj=io.BytesIO(data), mode="r:") as tar:
            for member in tar:
                if len(entries) >= MAX_ENTRIES:
                    raise ArchiveError("too many entries")
                cleaned = clean_name(member.name)
                if cleaned is None:
                    raise ArchiveError(f"unsafe path {quote(member.name)}")
                _check_member(data, member)
                entries.append(Entry(member.name, member.size, member.mode, member.mtime))
                files[cleaned] = tar.extractfile(member).read()
    except tarfile.TarError as err:
        raise ArchiveError(f"tar: {err}") from None
    return Upload(raw=raw, entries=entries, files=files)
