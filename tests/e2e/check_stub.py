#!/usr/bin/env python3
"""The stubs are GUI programs of the right machine type whose import tables
name only known system DLLs: nothing can be planted beside a package. Each
carries an application manifest that asks for the starter's own rights, so
that Windows never elevates a package for its name."""

import struct
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import BUILD  # noqa: E402

# Loaded from the system directory whatever the search path (known DLLs).
KNOWN = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "advapi32.dll", "shell32.dll", "ole32.dll"}
EXPECTED = {"win32": (0x10B, 0x14C), "win64": (0x20B, 0x8664)}  # optional header magic, machine


RT_MANIFEST = 24


def rva_to_offset(data, pe, rva):
    sections, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    table = pe + 24 + optional_size
    for i in range(sections):
        size, address, _, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        if address <= rva < address + size:
            return rva - address + raw
    raise AssertionError(f"RVA {rva:#x} in no section")


def manifests(data, pe, magic):
    """The payloads of the RT_MANIFEST resources."""
    directories = pe + 24 + (96 if magic == 0x10B else 112)
    rsrc_rva, _ = struct.unpack_from("<II", data, directories + 8 * 2)
    if rsrc_rva == 0:
        return []
    base = rva_to_offset(data, pe, rsrc_rva)

    def entries(offset):
        named, ids = struct.unpack_from("<HH", data, base + offset + 12)
        for i in range(named + ids):
            yield struct.unpack_from("<II", data, base + offset + 16 + 8 * i)

    found = []
    for type_id, type_at in entries(0):
        if type_id != RT_MANIFEST:
            continue
        for _, name_at in entries(type_at & 0x7FFFFFFF):
            for _, language_at in entries(name_at & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + language_at)
                start = rva_to_offset(data, pe, rva)
                found.append(data[start:start + size])
    return found


def application_manifests(path):
    """The RT_MANIFEST payloads of a stub or a package."""
    data = Path(path).read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    magic, = struct.unpack_from("<H", data, pe + 24)
    return manifests(data, pe, magic)


def check(lane):
    stub = BUILD / lane / "qelstub.exe"
    data = stub.read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", f"{stub}: not a PE file"
    machine = struct.unpack_from("<H", data, pe + 4)[0]
    magic, = struct.unpack_from("<H", data, pe + 24)
    subsystem, = struct.unpack_from("<H", data, pe + 24 + 68)
    assert (magic, machine) == EXPECTED[lane], f"{stub}: magic {magic:#x} machine {machine:#x}"
    assert subsystem == 2, f"{stub}: subsystem {subsystem}, expected the GUI subsystem (2)"
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(stub)], capture_output=True, text=True, check=True)
    dlls = {line.split(":", 1)[1].strip().lower() for line in dump.stdout.splitlines() if "DLL Name:" in line}
    assert dlls, f"{stub}: no imports found"
    assert dlls <= KNOWN, f"{stub}: imports beyond the known system DLLs: {sorted(dlls - KNOWN)}"
    found = manifests(data, pe, magic)
    assert len(found) == 1, f"{stub}: {len(found)} application manifests"
    assert b'requestedExecutionLevel level="asInvoker"' in found[0], found[0]
    print(f"{lane}: {sorted(dlls)}, manifest asInvoker")


if __name__ == "__main__":
    for lane in ("win32", "win64"):
        check(lane)
