"""Fixtures for the streaming extraction tests, written into the folder given:
a large entry's data, and raw records whose streams are damaged in the middle
or end before the size their header claims."""
import struct
import sys
import zlib
from pathlib import Path


def mixed(size):
    # The same bytes as mixedData() in tests/tools/mixed_data.h: 4 KiB blocks, random
    # and four-letter text in turn, so that the stream has blocks of both kinds.
    out = bytearray(size)
    x = 12345
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (0x61 + (x >> 16) % 4) if (i // 4096) % 2 else (x >> 24)
    return bytes(out)


def entry(name, data, data_size=None):
    encoded = name.encode() + b"\0"
    size = len(data) if data_size is None else data_size
    return struct.pack("<ii", len(encoded), size) + encoded + data


def raw_record(payload, stream, claimed=None):
    claimed = len(payload) if claimed is None else claimed
    return struct.pack("<ii", claimed, len(stream)) + stream


out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
big = mixed(1024 * 1024 + 4099)
(out / "big.dat").write_bytes(big)

damaged = entry("damaged.dat", big)
stream = bytearray(zlib.compress(damaged, 6))
middle = len(stream) // 2
stream[middle : middle + 64] = bytes(b ^ 0x5A for b in stream[middle : middle + 64])
(out / "damaged.rec").write_bytes(raw_record(damaged, bytes(stream)))

# The head and five bytes of data, claimed as 200,000 bytes of data.
short = entry("short.dat", b"12345", 200000)
(out / "short.rec").write_bytes(raw_record(short, zlib.compress(short, 9), len(short) - 5 + 200000))
