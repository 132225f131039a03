#!/usr/bin/env python3
"""The stub's folders include only folders below them, so that no include
climbs up and none goes round in a cycle:
    app  ->  ui, trust  ->  package  ->  base
(ui and trust stand side by side and include neither each other)."""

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
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)


def main():
    faults = []
    for folder, allowed in BELOW.items():
        for path in sorted((ROOT / folder).glob("*.[ch]*")):
            for included in INCLUDE.findall(path.read_text()):
                if included != folder and included not in allowed:
                    faults.append(f"{path.relative_to(ROOT)} includes {included}/")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
