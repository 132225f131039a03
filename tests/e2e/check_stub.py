#!/usr/bin/env python3
"""The stubs are GUI programs of the right machine type whose import tables
name only known system DLLs: nothing can be planted beside a package."""

import struct
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import BUILD  # noqa: E402

# Loaded from the system directory whatever the search path (known DLLs).
KNOWN = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "advapi32.dll", "shell32.dll", "ole32.dll"}
EXPECTED = {"win32": (0x10B, 0x14C), "win64": (0x20B, 0x8664)}  # optional header magic, machine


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
    print(f"{lane}: {sorted(dlls)}")


if __name__ == "__main__":
    for lane in ("win32", "win64"):
        check(lane)
