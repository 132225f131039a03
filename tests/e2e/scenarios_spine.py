"""The installation sequence end to end: extraction, the setup program's
command line, every error code of the spine, and what is left behind."""

import hashlib
import os
import struct
import zlib

from harness import Scenario, console_twins
from records import damaged_stream, entry, record, sha

SETUP = '''
stub = "{stub}"
[setup]
program = "{setup}"
'''

DATA = {
    "a.dat": b"alpha\r\n" * 5000,               # compressible: deflated
    "b.dat": os.urandom(70000),                 # incompressible: stored, two chunks
    "c.dat": b"",                               # empty file
}

FILES = '''
[[directory]]
path = "data"
[[directory]]
path = "data\\\\sub"
[[file]]
source = "a.dat"
directory = 0
[[file]]
source = "b.dat"
[[file]]
source = "c.dat"
name = "c.txt"
directory = 1
'''


def workspace_of(report):
    return report["cwd"].rsplit("\\", 1)[-1]


def check_installed(ctx, result):
    report = result.report
    assert report is not None, "the setup program did not run"
    assert workspace_of(report).startswith("_qelTemp")
    assert report["cwd"].lower().startswith(report["temp"].lower().rstrip("\\")), report
    files = {f["path"]: (f["size"], f["sha256"]) for f in report["files"]}
    assert files["data\\a.dat"] == (len(DATA["a.dat"]), sha(DATA["a.dat"]))
    assert files["b.dat"] == (len(DATA["b.dat"]), sha(DATA["b.dat"]))
    assert files["data\\sub\\c.txt"] == (0, sha(b""))
    assert "testsetup.exe" in files
    assert sorted(report["dirs"]) == ["data", "data\\sub"]


def check_command_line(expected):
    def check(ctx, result):
        check_installed(ctx, result)
        assert result.report["command_line"] == expected, result.report["command_line"]
    return check


def check_report_only(ctx, result):
    assert result.report is not None, "the setup program did not run"


def check_no_directories(ctx, result):
    check_report_only(ctx, result)
    assert result.report["dirs"] == [], result.report["dirs"]


def check_not_started(ctx, result):
    assert result.report is None, "the setup program ran"


def check_left_behind(ctx, result):
    # The setup program's own file keeps the workspace; everything ours is gone.
    workspace = workspace_of(result.report)
    assert result.leftovers == [workspace, workspace + "/keep.txt"], result.leftovers


def check_other_drive(ctx, result):
    check_installed(ctx, result)
    assert result.report["temp"].upper().startswith("T:\\"), result.report["temp"]
    assert result.report["cwd"].upper().startswith("T:\\_QELTEMP"), result.report["cwd"]


def check_skipped_workspace(ctx, result):
    run = result.run
    assert run["occupied_count"] > 0
    last_occupied = run["occupied_first"] + run["occupied_count"] - 1
    tick = int(workspace_of(result.report)[len("_qelTemp"):])
    # Every name of the occupied range was taken: the launcher had to move past it.
    assert tick > last_occupied, (tick, last_occupied)


def check_nothing_outside(ctx, result):
    assert not (ctx.dir / "evil.txt").exists()
    assert not (ctx.temp.parent / "evil").exists()


def short_stream_entry(name):
    """A whole record holding a file entry whose stream ends 199,995 bytes
    before its claimed size: the head and five bytes of data, claimed as
    200,000 bytes."""
    whole = entry(name, b"12345")
    claimed = whole[:4] + struct.pack("<i", 200000) + whole[8:]
    stream = zlib.compress(claimed, 9)
    return struct.pack("<ii", len(claimed) - 5 + 200000, len(stream)) + stream


def check_no_partial_file(ctx, result):
    check_not_started(ctx, result)
    assert not any(path.endswith("d.dat") for path in result.leftovers), result.leftovers


LARGE_ENTRY = 768 * 1024 * 1024


def write_large_entry(ctx):
    """768 MiB that do not compress, written in pieces; the digest beside it."""
    digest = hashlib.sha256()
    with open(ctx.dir / "large.dat", "wb") as f:
        for _ in range(LARGE_ENTRY // (16 * 1024 * 1024)):
            piece = os.urandom(16 * 1024 * 1024)
            digest.update(piece)
            f.write(piece)
    (ctx.dir / "large.sha256").write_text(digest.hexdigest())


def check_large_entry(ctx, result):
    assert result.report is not None, "the setup program did not run"
    files = {f["path"]: (f["size"], f["sha256"]) for f in result.report["files"]}
    assert files["large.dat"] == (LARGE_ENTRY, (ctx.dir / "large.sha256").read_text()), files.get("large.dat")


SCENARIOS = [
    Scenario(
        name="spine_installs_and_rewrites_silent_switch",
        manifest=SETUP + 'arguments = "--exit 0"\n' + FILES,
        files=DATA,
        args="alpha pre-Silently beta -silent",
        expect_exit=0,
        check=check_command_line('"testsetup.exe" --exit 0 alpha pre/SILENTly beta -silent'),
    ),
    Scenario(
        name="spine_two_blanks_without_startup_arguments",
        manifest=SETUP + FILES,
        files=DATA,
        args="/S",
        expect_exit=0,
        check=check_command_line('"testsetup.exe"  /S'),
    ),
    Scenario(
        name="spine_setup_program_failure_is_not_the_launchers",
        manifest=SETUP + 'arguments = "--exit 3"\n' + FILES,
        files=DATA,
        args="-SILENT",
        expect_exit=0,
        check=check_installed,
    ),
    Scenario(
        name="spine_no_data_files",
        manifest=SETUP,
        args="/silent",
        expect_exit=0,
        check=check_report_only,
    ),
    Scenario(
        name="spine_directory_count_of_other_size_is_ignored",
        manifest=SETUP + record("qelDirCount", hex=b"\x01\x00"),
        args="/silent",
        expect_exit=0,
        check=check_no_directories,
    ),
    Scenario(
        name="spine_setup_program_leaves_a_file",
        manifest=SETUP + 'arguments = "--leave keep.txt"\n' + FILES,
        files=DATA,
        args="/silent",
        expect_exit=0,
        leftovers_ok=True,
        check=check_left_behind,
    ),
    # The setup program ends while a helper it started from the workspace runs
    # on, holding its program file and the folder for longer than a busy file
    # is retried: cleanup waits for it and then leaves nothing.
    Scenario(
        name="spine_helper_still_running_in_the_workspace",
        manifest=SETUP + 'arguments = "--linger 6000"\n' + FILES,
        files=DATA,
        args="/silent",
        expect_exit=0,
        check=check_installed,
    ),
    Scenario(
        name="spine_temp_on_another_drive",
        manifest=SETUP + FILES,
        files=DATA,
        args="/silent",
        expect_exit=0,
        temp_drive="t",
        check=check_other_drive,
        win32_skip="drive letters are mapped in the host's Wine prefix",
    ),
    Scenario(
        name="spine_existing_workspace_name_is_skipped",
        manifest=SETUP,
        args="/silent",
        qelrun_args=["--occupy-workspaces", "3000"],
        expect_exit=0,
        check=check_skipped_workspace,
        # In the guest, Wine makes and removes the 3001 folders over 9p at
        # about 30 ms each.
        timeout_s=420,
    ),
]

NO_SETUP = 'stub = "{stub}"\n'
FIRST_DIRECTORY = '[[directory]]\npath = "first"\n'

# Every error code of the spine, each by its own package, run silently. The
# harness checks that TEMP and the start folder are empty afterwards.
#   (name, code, manifest, files, check)
ERRORS = [
    # An empty record: the packer refuses a manifest without [setup].
    ("missing_setup_program", 2, NO_SETUP + record("qelExecutable", raw=True, hex=bytes(8)), {}, check_not_started),
    ("indexed_setup_program", 2, NO_SETUP + record("qelExecutable", hex=entry("setup.exe", b"MZ", 0)), {}, None),
    ("unreadable_startup_arguments", 3, SETUP + record("qelStartup", raw=True, hex=damaged_stream()), {}, None),
    ("unreadable_data_count", 4,
     SETUP + record("qelDataCount", raw=True, override=True, hex=damaged_stream()), {}, None),
    ("negative_data_count", 4,
     SETUP + FILES + record("qelDataCount", int=-1, override=True), DATA, check_not_started),
    ("directory_count_zero", 4, SETUP + record("qelDirCount", int=0), {}, None),
    ("directory_count_too_large", 4, SETUP + record("qelDirCount", int=1025), {}, None),
    ("directory_record_too_long", 4,
     SETUP + FIRST_DIRECTORY + record("qelDirCount", int=2, override=True)
     + record("qelDir00001", hex=b"d" * 260 + b"\0"), {}, None),
    # The packer refuses a directory given twice; the record is written as given.
    ("directory_exists_already", 4,
     SETUP + '[[directory]]\npath = "data"\n[[directory]]\npath = "other"\n[[directory]]\npath = "third"\n'
     + record("qelDir00002", override=True, text='"data\\u0000"'), {}, None),
    ("directory_outside_workspace_refused", 4,
     SETUP + '[[directory]]\npath = "inside"\n' + record("qelDirCount", int=2, override=True)
     + record("qelDir00001", hex=b"..\\..\\evil\0"), {}, check_nothing_outside),
    ("third_data_file_fails", 5,
     SETUP + FILES + '[[file]]\nsource = "d.dat"\n'
     + record("qelData00002", raw=True, override=True, hex=damaged_stream(40)),
     dict(DATA, **{"d.dat": b"fourth"}), check_not_started),
    ("data_file_stream_ends_early", 5,
     SETUP + FILES + '[[file]]\nsource = "d.dat"\n'
     + record("qelData00002", raw=True, override=True, hex=short_stream_entry("d.dat")),
     dict(DATA, **{"d.dat": b"fourth"}), check_no_partial_file),
    ("entry_outside_workspace_refused", 5,
     SETUP + record("qelData00000", hex=entry("..\\..\\evil.txt", b"evil"))
     + record("qelDataCount", int=1, override=True), {}, check_nothing_outside),
    ("setup_program_cannot_start", 6,
     'stub = "{stub}"\n[setup]\nprogram = "notaprogram.exe"\n' + FILES,
     dict(DATA, **{"notaprogram.exe": b"this is not a program\r\n"}), None),
    ("signature_without_crypto_module", 14,
     SETUP + record("qelExecutableSignature", hex=bytes.fromhex("00112233")), {}, check_not_started),
    # Names Windows opens as devices: the data would go to the device and be
    # lost, so they are refused like any unsafe name, whatever case, extension
    # or trailing dots and blanks.
    ("device_name_nul_refused", 5, SETUP + record("qelData00000", hex=entry("NUL", b"lost data"))
     + record("qelDataCount", int=1, override=True), {}, check_not_started),
    ("device_name_com1_with_extension_refused", 5, SETUP + record("qelData00000", hex=entry("com1.txt", b"lost data"))
     + record("qelDataCount", int=1, override=True), {}, check_not_started),
    ("device_name_con_trailing_dot_and_blank_refused", 5,
     SETUP + record("qelData00000", hex=entry("Con .log.", b"lost data"))
     + record("qelDataCount", int=1, override=True), {}, check_not_started),
    ("device_name_directory_refused", 4,
     SETUP + '[[directory]]\npath = "data"\n' + record("qelDir00000", text='"aux\\u0000"', override=True),
     {}, check_not_started),
]
SCENARIOS += [Scenario(name="spine_" + name, manifest=manifest, files=files, args="/silent", expect_exit=code,
                       check=check) for name, code, manifest, files, check in ERRORS]

# With the console setup program every run that starts it must leave TEMP as
# empty as with the GUI one.
# The occupied workspace names say nothing about the setup program's kind.
SCENARIOS += console_twins(SCENARIOS, lambda s: s.expect_exit == 0 and "--occupy-workspaces" not in s.qelrun_args)

# An entry larger than any heap block a 32-bit process can have beside its
# mapped package: it streams to the file. Guest lane only (806 MB package).
SCENARIOS.append(Scenario(
    name="spine_entry_of_768_mib",
    manifest=SETUP + '[[file]]\nsource = "large.dat"\ncompression = "stored"\n',
    prepare=write_large_entry,
    args="/silent",
    expect_exit=0,
    check=check_large_entry,
    lanes=("win32",),
    timeout_s=600,
))
