"""Unattended deployment end to end: the run log an administrator asks for
with /QELLOG=, runs that never wait for a click with /QELNOBOX, and the
setup program's exit codes as the package maps them."""

import re
import sys
from pathlib import Path

from harness import Scenario
from records import record
from scenarios_spine import DATA, FILES, SETUP, short_stream_entry

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import jpeg_fixtures  # noqa: E402

STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ")


def check_clean_log(ctx, result):
    assert result.report is not None, "the setup program did not run"
    line = result.report["command_line"]
    assert "QELLOG" not in line.upper() and line.rstrip().endswith("/SILENT"), line
    lines = result.log.splitlines()
    assert lines and all(STAMP.match(text) for text in lines), lines[:3]
    # Names and sizes, never a file's contents.
    assert "alpha" not in result.log


def check_setup_saw_no_switch(ctx, result):
    assert result.report is not None, "the setup program did not run"
    line = result.report["command_line"]
    assert "QELLOG" not in line.upper() and "QELNOBOX" not in line.upper(), line
    assert line.rstrip().endswith(" /SILENT"), line


def check_log_at(*parts):
    def check(ctx, result):
        check_setup_saw_no_switch(ctx, result)
        log = ctx.dir.joinpath(*parts)
        assert log.exists(), f"no log at {log}"
        text = log.read_bytes().decode("utf-8")
        assert "exit code 0: the setup program was started and has ended" in text, text
    return check


def check_no_box(ctx, result):
    assert result.dialogs == [], result.dialogs


def write_splash(ctx):
    (ctx.dir / "splash.jpg").write_bytes(jpeg_fixtures.quadrants(37, 23))


FAIL_TO_START = '''
stub = "{stub}"
[splash]
image = "{dir}/splash.jpg"
[setup]
program = "notaprogram.exe"
[errmsg]
general = "Unpacking a file failed."
6 = "Starting the installation program failed."
'''

MAPPED = SETUP + 'pass_exit_code = true\narguments = "--exit {code}"\n[setup.exit_codes]\n1641 = 3010\n2 = 0\n'

SCENARIOS = [
    Scenario(
        name="deploy_log_of_a_silent_run_lists_every_step",
        manifest=SETUP + FILES,
        files=DATA,
        args="/SILENT",
        log=True,
        log_lines=("run started", "package: ", "mode: silent", "command line passed on: /SILENT",
                   "temporary folder: ", "workspace: ", "state 2", "state 5",
                   "setup program: testsetup.exe", "not verified, written", "state 6",
                   "folder created: data", "folder created: data\\sub", "data files: 3",
                   "qelData00000: data\\a.dat, 35000 bytes, not verified, written",
                   "qelData00001: b.dat, 70000 bytes", "qelData00002: data\\sub\\c.txt, 0 bytes",
                   "state 7", "setup command line: \"testsetup.exe\"", "setup program started, process id ",
                   "setup program ended with exit code 0",
                   "deleted file data\\a.dat", "deleted file b.dat", "deleted file data\\sub\\c.txt",
                   "deleted folder data\\sub", "deleted folder data", "deleted file testsetup.exe",
                   "deleted workspace _qelTemp",
                   "exit code 0: the setup program was started and has ended"),
        expect_exit=0,
        check=check_clean_log,
    ),
    Scenario(
        name="deploy_log_names_the_damaged_file_and_its_step",
        manifest=SETUP + FILES + '[[file]]\nsource = "d.dat"\n'
        + record("qelData00003", raw=True, override=True, hex=short_stream_entry("d.dat")),
        files=dict(DATA, **{"d.dat": b"fourth"}),
        args="/SILENT",
        log=True,
        log_lines=("qelData00002: data\\sub\\c.txt, 0 bytes, not verified, written",
                   "qelData00003: d.dat, 200000 bytes, not verified, failed while writing the file",
                   "deleted file data\\sub\\c.txt", "deleted workspace",
                   "exit code 5: a data file cannot be unpacked"),
        expect_exit=5,
    ),
    # A log that cannot be written changes nothing else.
    Scenario(
        name="deploy_unwritable_log_path_changes_nothing",
        manifest=SETUP + FILES,
        files=DATA,
        args="/QELLOG=%WORK%\\no such folder\\run.log /SILENT",
        expect_exit=0,
        check=check_setup_saw_no_switch,
    ),
    Scenario(
        name="deploy_mapped_exit_code",
        manifest=MAPPED.replace("{code}", "1641"),
        args="/SILENT",
        log=True,
        log_lines=("setup program ended with exit code 1641", "exit code 1641 mapped to 3010",
                   "exit code 3010: the setup program's own code, as the package's map gives it"),
        expect_exit=3010,
    ),
    Scenario(
        name="deploy_unmapped_exit_code_passes_unchanged",
        manifest=MAPPED.replace("{code}", "5"),
        args="/SILENT",
        log=True,
        log_lines=("setup program ended with exit code 5", "exit code 5: the setup program's own code"),
        expect_exit=5,
    ),
    # The launcher's own failure keeps its code, whatever the map says.
    Scenario(
        name="deploy_launcher_failure_is_never_mapped",
        manifest='stub = "{stub}"\n[setup]\nprogram = "notaprogram.exe"\npass_exit_code = true\n'
        '[setup.exit_codes]\n6 = 0\n',
        files={"notaprogram.exe": b"this is not a program\r\n"},
        args="/SILENT",
        log=True,
        log_lines=("starting the setup program failed", "exit code 6: the setup program cannot be started"),
        expect_exit=6,
    ),
    # Unattended: the failure's box (and the splash behind it) never shows,
    # its text goes to the log.
    Scenario(
        name="deploy_nobox_silent_failure_shows_nothing",
        manifest=FAIL_TO_START,
        files={"notaprogram.exe": b"this is not a program\r\n"},
        prepare=write_splash,
        args="/QELNOBOX /SILENT",
        log=True,
        log_lines=("error boxes suppressed (/QELNOBOX)", "command line passed on: /SILENT",
                   "error box suppressed (/QELNOBOX): Starting the installation program failed. [qelStub:0000006]",
                   "exit code 6: the setup program cannot be started"),
        expect_exit=6,
        check=check_no_box,
    ),
    Scenario(
        name="deploy_nobox_without_silent_shows_no_box",
        manifest=FAIL_TO_START,
        files={"notaprogram.exe": b"this is not a program\r\n"},
        prepare=write_splash,
        args="/qelnobox",
        expect_exit=6,
        check=check_no_box,
    ),
]

# Where the log goes, however its path is written: quoted whole, quoted after
# the "=", or relative, which is resolved against the folder the launcher
# starts in and never the workspace.
#   (name, the launcher's command line, the log below the scenario's folder)
LOG_PATHS = [
    ("quoted_whole_with_blanks", '"/qellog=%WORK%\\my logs\\setup log.txt" /SILENT', ("my logs", "setup log.txt")),
    ("quoted_after_the_switch", '/SILENT /QelLog="%WORK%\\my logs\\setup log.txt"', ("my logs", "setup log.txt")),
    ("relative_lands_in_the_start_folder", "/QELLOG=relative.log /SILENT", ("start", "relative.log")),
]
SCENARIOS += [Scenario(name="deploy_log_path_" + name, manifest=SETUP, args=args, expect_exit=0,
                       prepare=lambda ctx: (ctx.dir / "my logs").mkdir(),
                       start_keep=(log[1],) if log[0] == "start" else (),
                       check=check_log_at(*log))
              for name, args, log in LOG_PATHS]
