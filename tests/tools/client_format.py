"""The installed client's locator and parameter-file layout, read from
trust/client_format.h so that the Python helpers take the same numbers as the
stub and the packer."""
import re
import struct
from pathlib import Path

HEADER = Path(__file__).resolve().parents[2] / "trust" / "client_format.h"


def _read(path):
    names = {}
    for name, expression in re.findall(r"^constexpr\s+int\s+(k\w+)\s*=\s*([^;]+);", path.read_text(), re.M):
        names[name] = eval(expression, {"__builtins__": {}}, dict(names))
    return names


LAYOUT = _read(HEADER)
globals().update(LAYOUT)


def parameter_file(identity, key_id, a, b, size=None, fill=b"\xee"):
    """A client parameter file: identity text, the raw key identifier, and the
    components a and b as (bit length, bytes of the field)."""
    full = kParameterFileSize  # noqa: F821 (read from the header)
    size = full if size is None else size
    f = bytearray(fill * max(size, full))
    f[kParamIdentityOffset:kParamIdentityOffset + kParamIdentityLength] = \
        identity.encode().ljust(kParamIdentityLength, b"\0")  # noqa: F821
    f[kParamKeyIdOffset:kParamKeyIdOffset + kParamKeyIdLength] = key_id  # noqa: F821
    for offset, (bits, value) in ((kComponentAOffset, a), (kComponentBOffset, b)):  # noqa: F821
        f[offset:offset + 4] = struct.pack("<i", bits)
        f[offset + 4:offset + 4 + kComponentCapacity] = value.ljust(kComponentCapacity, b"\0")  # noqa: F821
    return bytes(f[:size])
