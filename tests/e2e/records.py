"""Package records and file entries as the scenarios write them, and the
small helpers every scenario file shares."""

import hashlib
import struct


def sha(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def winpath(path) -> str:
    """The path as Wine on this machine sees it through drive Z:."""
    return "Z:" + str(path).replace("/", "\\")


def entry(name: str, data: bytes, directory=None) -> bytes:
    """A file entry in the plain form, or the indexed form for a directory index."""
    encoded = name.encode() + b"\0"
    head = struct.pack("<ii", len(encoded), len(data))
    if directory is not None:
        head += b"\0" + struct.pack("<i", directory)
    return head + encoded + data


def stored(payload: bytes) -> bytes:
    """A whole stored record: header and payload."""
    return struct.pack("<ii", len(payload), 0) + payload


def damaged_stream(uncompressed=4) -> bytes:
    """A record whose deflate header claims a payload, followed by bytes that
    never end a stream."""
    return struct.pack("<ii", uncompressed, 4) + b"\x78\x9c\xff\xff"


def record(key: str, **fields) -> str:
    """A manifest [[record]]; bytes become the hex field, True/False TOML
    booleans, numbers stay numbers, other strings are written as they stand."""
    lines = [f'[[record]]\nkey = "{key}"']
    for name, value in fields.items():
        if isinstance(value, bytes):
            value = '"' + value.hex() + '"'
        elif isinstance(value, bool):
            value = "true" if value else "false"
        lines.append(f"{name} = {value}")
    return "\n" + "\n".join(lines) + "\n"
