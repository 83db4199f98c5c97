#!/usr/bin/python3
"""An independent tar reader and writer for the archive tests.

  tarfixture.py make OUT     members as JSON on stdin; writes a gzip tar
  tarfixture.py inspect IN   prints the members of a gzip tar as JSON and
                             whether the development forge accepts it
  tarfixture.py damage IN OUT OFFSET
                             flips the bits of the byte at OFFSET of the
                             tar stream inside IN and writes it, gzipped, to OUT

A member to make: {"name": ..., "type": "file" (default) | "dir" |
"symlink" | "hardlink" | "chardev" | "fifo", "data": text, "link": target,
"mode": int, "format": "pax" (default) | "gnu" | "ustar" (whole archive,
taken from the first member)}.
"""

import gzip
import io
import json
import os
import sys
import tarfile

TYPES = {
    "file": tarfile.REGTYPE,
    "dir": tarfile.DIRTYPE,
    "symlink": tarfile.SYMTYPE,
    "hardlink": tarfile.LNKTYPE,
    "chardev": tarfile.CHRTYPE,
    "fifo": tarfile.FIFOTYPE,
}
FORMATS = {"pax": tarfile.PAX_FORMAT, "gnu": tarfile.GNU_FORMAT, "ustar": tarfile.USTAR_FORMAT}
TYPE_NAMES = {v: k for k, v in TYPES.items()}


def make(out, members):
    fmt = FORMATS[members[0].get("format", "pax")] if members else tarfile.PAX_FORMAT
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as tar:
        for m in members:
            info = tarfile.TarInfo(m["name"])
            info.type = TYPES[m.get("type", "file")]
            info.mode = m.get("mode", 0o644)
            info.mtime = 1_700_000_000
            info.linkname = m.get("link", "")
            data = m.get("data", "").encode()
            if info.type == tarfile.REGTYPE:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
            else:
                tar.addfile(info)
    with open(out, "wb") as f:
        f.write(gzip.compress(buf.getvalue()))


def inspect(path):
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "devforge"))
    from devforge import archives

    raw = open(path, "rb").read()
    data = gzip.decompress(raw)  # strict: a bad trailer or trailing garbage raises
    members = []
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:") as tar:
        for m in tar:
            members.append({
                "name": m.name,
                "type": TYPE_NAMES.get(m.type, repr(m.type)),
                "mode": m.mode,
                "uid": m.uid,
                "gid": m.gid,
                "uname": m.uname,
                "gname": m.gname,
                "linkname": m.linkname,
                "mtime": m.mtime,
                "size": m.size,
                "pax": sorted(m.pax_headers),
                "magic": data[m.offset + 257:m.offset + 265].decode("latin-1"),
                "data": tar.extractfile(m).read().decode("utf-8", "replace") if m.isreg() else "",
            })
    try:
        archives.unpack(raw)
        forge = ""
    except archives.ArchiveError as err:
        forge = str(err)
    json.dump({"members": members, "forge_error": forge}, sys.stdout)


def damage(src, out, offset):
    data = bytearray(gzip.decompress(open(src, "rb").read()))
    data[offset] ^= 0xFF
    with open(out, "wb") as f:
        f.write(gzip.compress(bytes(data)))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], json.load(sys.stdin))
    elif sys.argv[1] == "damage":
        damage(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        inspect(sys.argv[2])
