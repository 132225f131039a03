"""Machines as they are in the field: a console setup program, TEMP in the
forms users have (a network share, a long path, a name outside the ANSI code
page), a drive that fills up."""

import os

from harness import Scenario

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
