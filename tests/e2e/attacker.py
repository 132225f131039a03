#!/usr/bin/env python3
"""A local attacker for the link scenarios: a second process that watches
TEMP and plants a link at the right moment. It runs on the host, so its links
are the host's symbolic links, which Wine follows like Windows links (Wine
cannot make Windows links itself: its CreateSymbolicLink does nothing).

  attacker.py file-link TEMP NAME TARGET RESULT
      as soon as a workspace appears, a link NAME in it to TARGET
  swap-folder TEMP FOLDER TARGET AFTER RESULT
      once the file AFTER exists (the setup program runs), the workspace's
      FOLDER moves aside to FOLDER.moved and a link to TARGET takes its place
The result file says what was done, and when."""

import json
import os
import sys
import time
from pathlib import Path

DEADLINE_S = 60


def workspace(temp: Path):
    for entry in os.scandir(temp):
        if entry.name.startswith("_qelTemp") and entry.is_dir(follow_symlinks=False):
            return Path(entry.path)
    return None


def wait_for(condition):
    end = time.monotonic() + DEADLINE_S
    while time.monotonic() < end:
        found = condition()
        if found:
            return found
        time.sleep(0.0005)
    return None


def file_link(temp, name, target):
    ws = wait_for(lambda: workspace(temp))
    if ws is None:
        return {"planted": False, "why": "no workspace appeared"}
    try:
        os.symlink(target, ws / name)
    except OSError as error:
        return {"planted": False, "why": str(error)}
    return {"planted": True, "workspace": ws.name}


def swap_folder(temp, folder, target, after):
    found = wait_for(lambda: Path(after).exists() and workspace(temp))
    if found is None:
        return {"planted": False, "why": "the setup program did not start"}
    original = found / folder
    try:
        os.rename(original, original.with_name(folder + ".moved"))
        os.symlink(target, original, target_is_directory=True)
    except OSError as error:
        return {"planted": False, "why": str(error)}
    return {"planted": True, "workspace": found.name}


def main(argv):
    mode, result = argv[1], argv[-1]
    if mode == "file-link":
        done = file_link(Path(argv[2]), argv[3], argv[4])
    elif mode == "swap-folder":
        done = swap_folder(Path(argv[2]), argv[3], argv[4], argv[5])
    else:
        raise SystemExit(f"unknown mode {mode}")
    done["at"] = time.time()
    Path(result).write_text(json.dumps(done))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
