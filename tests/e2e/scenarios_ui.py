"""The user interface end to end: the error box, silent mode, the minimum
splash time and the exported splash bitmap."""

import struct
import sys
from pathlib import Path

from harness import Scenario

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import jpeg_fixtures  # noqa: E402

SPLASH_SIZE = (37, 23)  # odd width: each bitmap row carries one fill byte
STATE = '''
[state]
title = "Test Setup Wizard"
message = "The wizard is ready to install."
stateLabel = "State:"
currentFileLabel = "Current file:"
stepLabel = "Step:"
state1 = "Creating the temporary directory"
state2 = "Unpacking the signature"
state3 = "Loading the signature"
state4 = "Unpacking the public key"
state5 = "Unpacking the installation program"
state6 = "Unpacking the files"
state7 = "Starting the installation program"
step1 = "Verifying..."
step2 = "Unpacking..."
'''
SPLASH = '''
[splash]
image = "{dir}/splash.jpg"
'''
SETUP = '''
[setup]
program = "{setup}"
'''
# No setup program on purpose (code 2): an empty record, which the packer
# writes as given.
NO_SETUP = '''
[[record]]
key = "qelExecutable"
raw = true
hex = "00000000 00000000"
'''
OWN_TEXT = "Unpacking the setup program failed."
GENERAL_TEXT = "Unpacking a file failed."
ERRMSG = f'''
[errmsg]
general = "{GENERAL_TEXT}"
2 = "{OWN_TEXT}"
'''


def write_splash(ctx):
    (ctx.dir / "splash.jpg").write_bytes(jpeg_fixtures.quadrants(*SPLASH_SIZE))


def classes(result):
    return {w["class"] for w in result.run.get("windows", [])}


def one_box(text, owner_class):
    def check(ctx, result):
        assert len(result.dialogs) == 1, result.dialogs
        box = result.dialogs[0]
        assert box["text"] == text, box
        assert box["owner_class"] == owner_class, box
    return check


def check_no_box(ctx, result):
    assert result.dialogs == [], result.dialogs


def check_box_over_splash(ctx, result):
    one_box(f"{OWN_TEXT}\n[qelStub:0000002]", "qelStubState")(ctx, result)
    assert {"qelStubSplash", "qelStubState"} <= classes(result), result.run["windows"]


def check_silent_box(ctx, result):
    # No progress window owns the box; the splash may stand behind it.
    one_box(f"{OWN_TEXT}\n[qelStub:0000002]", "")(ctx, result)
    assert "qelStubState" not in classes(result), result.run["windows"]


def check_silent_run(ctx, result):
    assert result.report is not None, "the setup program did not run"
    assert not {"qelStubSplash", "qelStubState"} & classes(result), result.run["windows"]
    check_no_box(ctx, result)


def check_splash_run(ctx, result):
    report = result.report
    assert report is not None, "the setup program did not run"
    waited = report["started_ms"] - result.run["start_ms"]
    assert waited >= 3000, f"the setup program started {waited} ms after the launcher"
    seen = {w["class"]: w for w in result.run["windows"]}
    assert "qelStubSplash" in seen and seen.get("qelStubState", {}).get("title") == "Test Setup Wizard", seen

    # The bitmap is there while the setup program runs; the harness checks
    # that TEMP is empty afterwards, so it is gone then.
    width, height = SPLASH_SIZE
    stride = (3 * width + 3) & ~3
    size = 54 + stride * height
    files = {f["path"]: f["size"] for f in report["files"]}
    assert files.get("splash.bmp") == size, files
    copy = (ctx.dir / "splash_copy.bmp").read_bytes()
    assert len(copy) == size
    assert copy[:2] == b"BM"
    assert struct.unpack_from("<IHHI", copy, 2) == (size, 0, 0, 54)
    assert struct.unpack_from("<IiiHHII", copy, 14) == (40, width, height, 1, 24, 0, stride * height)
    # First row in the file: the image's bottom row, blue on the left, white on the right.
    near = lambda got, want: all(abs(g - w) <= 8 for g, w in zip(got, want))
    assert near(copy[54:57], (255, 0, 0)), copy[54:57]
    assert near(copy[54 + 3 * (width - 1):54 + 3 * width], (255, 255, 255))
    top = 54 + stride * (height - 1)
    assert near(copy[top:top + 3], (0, 0, 255)), copy[top:top + 3]  # red, as B G R
    assert copy[54 + 3 * width] == 0  # the fill byte


def write_damaged_splash(ctx):
    # No JPEG start marker: the decoder's error exit throws through libjpeg's frames.
    (ctx.dir / "splash.jpg").write_bytes(b"\x00\x11 this is not a JPEG file " * 16)


def write_oversized_splash(ctx):
    # A few hundred bytes whose header claims 12000 x 12000 pixels: refused
    # from the header, before a pixel buffer of half a gigabyte.
    small = jpeg_fixtures.gradient(24, 16)
    (ctx.dir / "splash.jpg").write_bytes(jpeg_fixtures.claiming(small, 12000, 12000))


def check_close_requests_ignored(ctx, result):
    assert result.report is not None, "the setup program did not run"
    closed = set(result.run.get("closed", []))
    assert {"qelStubSplash", "qelStubState"} <= closed, result.run
    check_no_box(ctx, result)


def check_installed_without_splash(ctx, result):
    assert result.report is not None, "the setup program did not run"
    assert "qelStubSplash" not in classes(result), classes(result)
    assert result.dialogs == [], result.dialogs


USER_TEXT = b"[state]\r\ntitle=The user's own file\r\n"


def check_texts_shown(ctx, result):
    """The progress window came up with its title and the error box with the
    package's text: both were read through temporary INI files."""
    check_box_over_splash(ctx, result)
    seen = {w["class"]: w for w in result.run["windows"]}
    assert seen["qelStubState"]["title"] == "Test Setup Wizard", seen


def users_file(ctx):
    write_splash(ctx)
    (ctx.start / "qelTemp_").write_bytes(USER_TEXT)


def check_users_file_kept(ctx, result):
    check_texts_shown(ctx, result)
    assert (ctx.start / "qelTemp_").read_bytes() == USER_TEXT, "the user's file is untouched"


def planted_link(ctx):
    write_splash(ctx)
    (ctx.dir / "victim.txt").write_bytes(USER_TEXT)
    (ctx.start / "qelTemp_").symlink_to(ctx.dir / "victim.txt")


def check_link_not_followed(ctx, result):
    check_texts_shown(ctx, result)
    assert (ctx.start / "qelTemp_").is_symlink(), "the planted link stays"
    assert (ctx.dir / "victim.txt").read_bytes() == USER_TEXT, "nothing is written through the link"


SCENARIOS = [
    # Started from a folder nobody can write (a DVD, a read-only share): the
    # texts still show, since they never go through the start folder.
    Scenario(
        name="ui_read_only_start_folder_still_shows_texts",
        manifest='stub = "{stub}"\n' + SPLASH + STATE + ERRMSG + NO_SETUP,
        prepare=write_splash,
        start_read_only=True,
        expect_exit=2,
        check=check_texts_shown,
    ),
    Scenario(
        name="ui_users_qelTemp_file_in_start_folder_untouched",
        manifest='stub = "{stub}"\n' + SPLASH + STATE + ERRMSG + NO_SETUP,
        prepare=users_file,
        start_keep=("qelTemp_",),
        expect_exit=2,
        check=check_users_file_kept,
    ),
    Scenario(
        name="ui_planted_qelTemp_link_not_followed",
        manifest='stub = "{stub}"\n' + SPLASH + STATE + ERRMSG + NO_SETUP,
        prepare=planted_link,
        start_keep=("qelTemp_",),
        expect_exit=2,
        check=check_link_not_followed,
    ),
    Scenario(
        name="ui_error_box_shows_package_text_over_splash",
        manifest='stub = "{stub}"\n' + SPLASH + STATE + ERRMSG + NO_SETUP,
        prepare=write_splash,
        expect_exit=2,
        check=check_box_over_splash,
    ),
    Scenario(
        name="ui_error_box_general_text_without_owner",
        manifest='stub = "{stub}"\n' + f'[errmsg]\ngeneral = "{GENERAL_TEXT}"\n' + NO_SETUP,
        args="/silent",
        expect_exit=2,
        check=one_box(f"{GENERAL_TEXT}\n[qelStub:0000002]", ""),
    ),
    Scenario(
        name="ui_no_box_without_text_for_the_code",
        manifest='stub = "{stub}"\n' + STATE + '[errmsg]\n5 = "Unpacking a file failed."\n' + NO_SETUP,
        expect_exit=2,
        check=check_no_box,
    ),
    Scenario(
        name="ui_no_box_without_error_texts",
        manifest='stub = "{stub}"\n' + SPLASH + STATE + NO_SETUP,
        prepare=write_splash,
        expect_exit=2,
        check=check_no_box,
    ),
    Scenario(
        name="ui_silent_error_still_shows_the_box",
        manifest='stub = "{stub}"\n' + SPLASH + STATE + ERRMSG + NO_SETUP,
        prepare=write_splash,
        args="/SILENT",
        expect_exit=2,
        check=check_silent_box,
    ),
    Scenario(
        name="ui_silent_run_shows_no_window",
        manifest='stub = "{stub}"\n' + SETUP + SPLASH + STATE + ERRMSG,
        prepare=write_splash,
        args="-silent",
        expect_exit=0,
        check=check_silent_run,
    ),
    Scenario(
        name="ui_splash_minimum_time_and_exported_bitmap",
        manifest='stub = "{stub}"\n' + SETUP
        + 'arguments = "--copy splash.bmp ..\\\\..\\\\splash_copy.bmp"\n'
        + SPLASH + 'save_as = "splash.bmp"\n' + STATE + ERRMSG,
        prepare=write_splash,
        expect_exit=0,
        check=check_splash_run,
    ),
    # WM_CLOSE to every window of the launcher while it runs (taskkill without
    # /F, Alt+F4): the run goes on and ends with its own code.
    Scenario(
        name="ui_close_requests_during_the_run_are_ignored",
        manifest='stub = "{stub}"\n' + SETUP + SPLASH + STATE + ERRMSG,
        prepare=write_splash,
        qelrun_args=["--close-windows"],
        expect_exit=0,
        timeout_s=60,
        check=check_close_requests_ignored,
    ),
    # A splash that does not decode: the run goes on without it (the wait for
    # the splash ends), on the UI thread's decoder.
    Scenario(
        name="ui_damaged_splash_is_skipped",
        manifest='stub = "{stub}"\n' + SETUP + SPLASH + STATE + ERRMSG,
        prepare=write_damaged_splash,
        expect_exit=0,
        check=check_installed_without_splash,
    ),
    # Its export fails on the worker thread's decoder (5), and the error box
    # tries the splash once more on the UI thread. The packer refuses such a
    # package from [splash]; the records are written as given.
    Scenario(
        name="ui_damaged_splash_cannot_be_exported",
        manifest='stub = "{stub}"\n' + SETUP + STATE + ERRMSG
        + '[[record]]\nkey = "qelSplashScreen"\nfile = "{dir}/splash.jpg"\n'
        + '[[record]]\nkey = "qelSaveSplashScreenAs"\ntext = "splash.bmp\\u0000"\n',
        prepare=write_damaged_splash,
        args="/SILENT",
        expect_exit=5,
        check=one_box(f"{GENERAL_TEXT}\n[qelStub:0000005]", ""),
    ),
    # An oversized splash is undecodable for both decoders: the splash is
    # skipped, and its export fails.
    Scenario(
        name="ui_oversized_splash_is_skipped",
        manifest='stub = "{stub}"\n' + SETUP + SPLASH + STATE + ERRMSG,
        prepare=write_oversized_splash,
        expect_exit=0,
        check=check_installed_without_splash,
    ),
    Scenario(
        name="ui_oversized_splash_cannot_be_exported",
        manifest='stub = "{stub}"\n' + SETUP + SPLASH + 'save_as = "splash.bmp"\n' + STATE + ERRMSG,
        prepare=write_oversized_splash,
        args="/SILENT",
        expect_exit=5,
        check=one_box(f"{GENERAL_TEXT}\n[qelStub:0000005]", ""),
    ),
]
