#!/usr/bin/env python3
"""Plants host symbolic links for trust_test, which a Windows program under
Wine cannot make itself (its CreateSymbolicLink does nothing); Wine follows
them like Windows links. Made afresh before every run, so that a run that
wrote through a link leaves nothing for the next one:
  FOLDER/victim.txt        a file of the user's
  FOLDER/to_victim.out     a link to it
  FOLDER/dangling.out      a link to FOLDER/missing.txt, which does not exist"""
import shutil
import sys
from pathlib import Path

folder = Path(sys.argv[1])
shutil.rmtree(folder, ignore_errors=True)
folder.mkdir(parents=True)
(folder / "victim.txt").write_bytes(b"the user's own file\r\n")
(folder / "to_victim.out").symlink_to("victim.txt")
(folder / "dangling.out").symlink_to("missing.txt")
