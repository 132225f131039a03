#!/usr/bin/env python3
"""The stub's folders include only folders below them, so that no include
climbs up and none goes round in a cycle:
    app  ->  ui, trust  ->  package  ->  base
(ui and trust stand side by side and include neither each other). The tools
beside the stub reach into it only for formats they share: the packer never
into app/, the crypto module (which links nothing of the stub) only into
package/ and base/, the test setup program and the test tools into nothing
of the product."""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BELOW = {
    "base": set(),
    "package": {"base"},
    "trust": {"package", "base"},
    "ui": {"package", "base"},
    "app": {"ui", "trust", "package", "base"},
    "packer": {"ui", "trust", "package", "base"},
    "cryptomod": {"package", "base"},
    "testsetup": {"tests"},
    "tests/tools": {"tests"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)


def main():
    faults = []
    for folder, allowed in BELOW.items():
        for path in sorted((ROOT / folder).glob("*.[ch]*")):
            for included in INCLUDE.findall(path.read_text()):
                if included != folder.split("/")[0] and included not in allowed:
                    faults.append(f"{path.relative_to(ROOT)} includes {included}/")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
