"""Machines as they are in the field: TEMP in the forms users have (a network
share, a long path, a name outside the ANSI code page), a drive that fills
up, and a local attacker planting links. (The console setup program runs in
the spine's console twins.)"""

import json
import os
import subprocess
import sys
from pathlib import Path

from harness import ROOT, Scenario
from records import winpath
from scenarios_ui import ERRMSG, NO_SETUP, SPLASH, STATE, check_texts_shown, write_splash

SETUP = '''
stub = "{stub}"
[setup]
program = "{setup}"
[[directory]]
path = "data"
[[file]]
source = "a.dat"
directory = 0
'''
DATA = {"a.dat": os.urandom(70000)}


def workspace_of(report):
    return report["cwd"].rsplit("\\", 1)[-1]


def check_started_in(prefix):
    """The setup program ran in a workspace directly below the TEMP form that
    starts with prefix (compared without letter case)."""
    def check(ctx, result):
        report = result.report
        assert report is not None, "the setup program did not run"
        assert workspace_of(report).startswith("_qelTemp"), report["cwd"]
        parent = report["cwd"].rsplit("\\", 1)[0]
        assert parent.lower().startswith(prefix(ctx).lower()), (parent, prefix(ctx))
        files = {f["path"] for f in report["files"]}
        assert "data\\a.dat" in files, files
    return check


def check_short_form(ctx, result):
    report = result.report
    assert report is not None, "the setup program did not run"
    parent = report["cwd"].rsplit("\\", 1)[0]
    assert "~" in parent and len(parent) <= 200, parent
    assert workspace_of(report).startswith("_qelTemp"), report["cwd"]



def long_temp(ctx):
    """A TEMP folder name that makes TEMP 240 characters long as the lane's
    Wine sees it: past 200, so that the workspace's paths would pass 259."""
    return "long_temp_" + "x" * (240 - len(ctx.windows_path(ctx.temp)) - len("\\long_temp_"))


FOREIGN_TEMP = "temp_\u65e5\u672c\u8a9e"  # not in the ANSI code page (1252) of the test prefix

SCENARIOS = [
    Scenario(
        name="field_temp_on_a_network_share",
        manifest=SETUP, files=DATA, args="/silent", expect_exit=0,
        unc_share="qelhost",
        check=check_started_in(lambda ctx: "\\\\qelhost\\share"),
        lanes=("win64",),
    ),
    Scenario(
        name="field_long_temp_uses_short_form",
        manifest=SETUP, files=DATA, args="/silent", expect_exit=0,
        temp_subdir=long_temp,
        check=check_short_form,
    ),
    Scenario(
        name="field_temp_outside_ansi_code_page_uses_short_form",
        manifest=SETUP, files=DATA, args="/silent", expect_exit=0,
        temp_subdir=FOREIGN_TEMP,
        check=check_short_form,
        lanes=("win64",),
    ),
    # The same TEMP with the windows shown: the texts, read through temporary
    # INI files there, still reach the progress window and the error box.
    Scenario(
        name="field_temp_outside_ansi_code_page_still_shows_texts",
        manifest='stub = "{stub}"\n' + SPLASH + STATE + ERRMSG + NO_SETUP,
        prepare=write_splash, expect_exit=2,
        temp_subdir=FOREIGN_TEMP,
        check=check_texts_shown,
        lanes=("win64",),
    ),
    # The data file cannot fit the drive: the write fails part way, the
    # partial file and everything else go, and the run ends with 5.
    Scenario(
        name="field_disk_full_while_writing_a_data_file",
        manifest=SETUP.replace('source = "a.dat"', 'source = "big.dat"'),
        files={"big.dat": os.urandom(3 << 20)},
        args="/silent", expect_exit=5,
        temp_drive="u", tiny_temp_kb=2048,
        check=lambda ctx, result: assert_not_started(result),
        lanes=("win64",),
    ),
]


def assert_not_started(result):
    assert result.report is None, "the setup program must not run"


# --- a local attacker --------------------------------------------------

VICTIM_TEXT = b"the user's own file\r\n"
BIG = os.urandom(24 << 20)  # written long enough for the attacker to act before the next file


def started(argv):
    """Starts a process beside the package; the returned stop() waits for it
    (90 s at most, then kills it)."""
    process = subprocess.Popen(argv)

    def stop():
        try:
            process.wait(timeout=90)
        except subprocess.TimeoutExpired:
            process.kill()
    return stop


def attacker(*args):
    """during_run: the attacker process, started with the package; its result
    lands in attacker.json."""
    def start(ctx):
        argv = [sys.executable, str(Path(__file__).with_name("attacker.py"))]
        argv += [a(ctx) if callable(a) else a for a in args] + [str(ctx.dir / "attacker.json")]
        return started(argv)
    return start


def victim_file(ctx):
    (ctx.dir / "victim.txt").write_bytes(VICTIM_TEXT)


def victim_folder(ctx):
    (ctx.dir / "victim").mkdir()
    (ctx.dir / "victim" / "a.dat").write_bytes(VICTIM_TEXT)


def attack(ctx):
    done = json.loads((ctx.dir / "attacker.json").read_text())
    assert done["planted"], f"the attacker did not get to act: {done}"
    return done


def check_file_link_refused(ctx, result):
    done = attack(ctx)
    assert (ctx.dir / "victim.txt").read_bytes() == VICTIM_TEXT, "the link's target was written"
    assert result.report is None, "the setup program must not run"
    # The planted link is not the run's: it stays, and so its workspace.
    assert result.leftovers == [done["workspace"], done["workspace"] + "/b.dat"], result.leftovers


def check_swapped_folder_untouched(ctx, result):
    done = attack(ctx)
    assert result.report is not None, "the setup program did not run"
    assert (ctx.dir / "victim" / "a.dat").read_bytes() == VICTIM_TEXT, "a file behind the link was deleted"
    ws = done["workspace"]
    # What was the run's and did not move is gone; what a link stands for stays.
    assert ws + "/testsetup.exe" not in result.leftovers, result.leftovers
    assert ws + "/data.moved/a.dat" in result.leftovers, result.leftovers


SCENARIOS += [
    # A link named like a data file, planted as soon as the workspace exists:
    # the file is never written through it.
    Scenario(
        name="field_link_planted_as_a_data_file",
        manifest='stub = "{stub}"\n[setup]\nprogram = "{setup}"\n[[file]]\nsource = "big.dat"\n'
        '[[file]]\nsource = "b.dat"\n',
        files={"big.dat": BIG, "b.dat": b"package bytes\r\n"},
        prepare=victim_file, args="/silent", expect_exit=5, leftovers_ok=True,
        during_run=attacker("file-link", lambda ctx: str(ctx.temp_folder), "b.dat",
                            lambda ctx: str(ctx.dir / "victim.txt")),
        check=check_file_link_refused,
        lanes=("win64",),
    ),
    # A folder of the workspace swapped for a link while the setup program
    # runs: the cleanup deletes nothing behind the link.
    Scenario(
        name="field_folder_swapped_for_a_link_while_setup_runs",
        manifest=SETUP.replace('program = "{setup}"', 'program = "{setup}"\narguments = "--sleep 3000"'),
        files={"a.dat": b"package bytes\r\n"},
        prepare=victim_folder, args="/silent", expect_exit=0, leftovers_ok=True,
        during_run=attacker("swap-folder", lambda ctx: str(ctx.temp_folder), "data",
                            lambda ctx: str(ctx.dir / "victim"), lambda ctx: str(ctx.dir / "report.json")),
        check=check_swapped_folder_untouched,
        lanes=("win64",),
    ),
]


def windows_attacker(*args):
    """during_run: qelattack.exe under Wine, a Windows process of the same
    user; its result lands in attacker.json."""
    def start(ctx):
        argv = [str(ROOT / "scripts" / "wine-run.sh"), winpath(ctx.tool("qelattack.exe"))]
        argv += [a(ctx) if callable(a) else a for a in args] + [winpath(ctx.dir / "attacker.json")]
        return started(argv)
    return start


def check_original_setup_program_ran(ctx, result):
    done = json.loads((ctx.dir / "attacker.json").read_text())
    assert result.report is not None, f"the setup program that ran was not the package's: {done}"
    assert done["failed_attempts"] > 0, f"the attacker never found the file to replace: {done}"


SCENARIOS += [
    # Another process of the user copies its own program over the setup
    # program from the moment it is written: the file is held, so what starts
    # is the package's program.
    Scenario(
        name="field_setup_program_replaced_before_start",
        manifest='stub = "{stub}"\n[setup]\nprogram = "{setup}"\n[[file]]\nsource = "big.dat"\n',
        files={"big.dat": BIG},
        args="/silent", expect_exit=0,
        during_run=windows_attacker("replace", lambda ctx: winpath(ctx.temp_folder), "testsetup.exe",
                                    lambda ctx: winpath(ctx.tool("qelattack.exe")),
                                    lambda ctx: winpath(ctx.dir / "report.json")),
        check=check_original_setup_program_ran,
        lanes=("win64",),
    ),
]


def check_package_stayed(ctx, result):
    done = json.loads((ctx.dir / "attacker.json").read_text())
    assert not done["replaced"], f"the running package was moved aside and replaced: {done}"
    assert done["failed_attempts"] > 0, f"the attacker never tried: {done}"
    assert result.report is not None, "the setup program did not run"
    assert not (ctx.dir / "package.exe.old").exists()


SCENARIOS += [
    # Another process of the user tries to move the running package aside and
    # put its own program at its name while the run reads its records: the
    # run holds its file, so the move fails and the package's own records
    # install.
    Scenario(
        name="field_running_package_cannot_be_swapped",
        manifest='stub = "{stub}"\n[setup]\nprogram = "{setup}"\n[[file]]\nsource = "big.dat"\n',
        files={"big.dat": BIG},
        args="/silent", expect_exit=0,
        during_run=windows_attacker("swap-package", lambda ctx: winpath(ctx.temp_folder),
                                    lambda ctx: winpath(ctx.dir / "package.exe"),
                                    lambda ctx: winpath(ctx.tool("qelattack.exe")),
                                    lambda ctx: winpath(ctx.dir / "report.json")),
        check=check_package_stayed,
        lanes=("win64",),
    ),
]


def check_elevated_package(ctx, result):
    from check_stub import application_manifests
    found = application_manifests(ctx.dir / "package.exe")
    assert len(found) == 1 and b'level="requireAdministrator"' in found[0], found
    assert result.report is not None, "the setup program did not run"
    # Started elevated, the launcher made its workspace for administrators
    # only, and the elevated setup program worked in it.
    assert result.report["elevated"], "the package did not run elevated"


SCENARIOS += [
    Scenario(
        name="field_package_asking_for_administrators",
        manifest=SETUP.replace('stub = "{stub}"', 'stub = "{stub}"\nexecution_level = "requireAdministrator"'),
        files=DATA, args="/silent", expect_exit=0,
        check=check_elevated_package,
    ),
]


def check_script_ran(ctx, result):
    assert result.report == {"script": True}, f"the script did not run as packed: {result.report}"


SCENARIOS += [
    # A setup program that is a script, not an image: started through the
    # command interpreter, held after its writing and checked against its
    # record before it starts.
    Scenario(
        name="field_setup_program_is_a_script",
        manifest='stub = "{stub}"\n[setup]\nprogram = "{dir}/setup.cmd"\n',
        files={"setup.cmd": b'@echo {"script":true}>"%QEL_SETUP_REPORT%"\r\n'},
        args="/silent", expect_exit=0,
        check=check_script_ran,
    ),
]
