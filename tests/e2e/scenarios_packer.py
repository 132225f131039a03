"""Packages made with the packer's own conveniences, end to end: a [[tree]] of
nested folders, names in a Windows code page, and the setup program's exit
code passed on at the package's request."""

import hashlib
import os
import subprocess

from harness import QELPACK, Scenario

SETUP = '''
stub = "{stub}"
[setup]
program = "{setup}"
'''

TREE = {
    "app/readme.txt": b"read me\r\n",
    "app/bin/tool.dll": os.urandom(70000),  # incompressible, two chunks
    "app/bin/plugins/one.dat": b"one" * 3000,
    "app/docs/guide/index.html": b"<html></html>",
    "app/docs/empty.txt": b"",
    "app/bin/tool.pdb": b"symbols stay at home",
}


def sha(data):
    return hashlib.sha256(data).hexdigest()


def check_tree(ctx, result):
    assert result.report is not None, "the setup program did not run"
    files = {f["path"]: (f["size"], f["sha256"]) for f in result.report["files"]}
    for source, data in TREE.items():
        target = "prog\\" + source[len("app/"):].replace("/", "\\")
        if source.endswith(".pdb"):
            assert target not in files, target
        else:
            assert files.get(target) == (len(data), sha(data)), (target, files.get(target))
    assert sorted(result.report["dirs"]) == ["prog", "prog\\bin", "prog\\bin\\plugins", "prog\\docs",
                                             "prog\\docs\\guide"], result.report["dirs"]
    # Taken apart again, the package gives back the same bytes.
    out = ctx.dir / "extracted"
    subprocess.run([str(QELPACK), "-q", "extract", str(ctx.dir / "package.exe"), "-o", str(out)], check=True)
    for source, data in TREE.items():
        if not source.endswith(".pdb"):
            assert (out / "workspace" / "prog" / source[len("app/"):]).read_bytes() == data, source


def check_code_page_name(ctx, result):
    assert result.report is not None, "the setup program did not run"
    # The report shows each ANSI byte as one character: é is 0xE9 in 1252.
    paths = {f["path"] for f in result.report["files"]}
    assert "donn\u00e9es.txt" in paths, paths
    assert "Stra\u00dfe\\\u00fcber.txt" in paths, paths


def check_started(ctx, result):
    assert result.report is not None, "the setup program did not run"


SCENARIOS = [
    Scenario(
        name="packer_tree_installs_every_file_at_its_place",
        manifest=SETUP + '[[tree]]\nsource = "app"\ntarget = "prog"\nexclude = ["*.pdb"]\n',
        files=TREE,
        args="/SILENT",
        expect_exit=0,
        check=check_tree,
    ),
    Scenario(
        name="packer_code_page_1252_names_arrive_as_written",
        manifest='codepage = 1252\n' + SETUP
        + '[[directory]]\npath = "Stra\u00dfe"\n'
        + '[[file]]\nsource = "donn\u00e9es.txt"\n'
        + '[[file]]\nsource = "u.txt"\nname = "\u00fcber.txt"\ndirectory = 0\n'
        + '[state]\ntitle = "Gr\u00fc\u00dfe"\n',
        files={"donn\u00e9es.txt": b"des donn\xc3\xa9es", "u.txt": b"u"},
        args="/SILENT",
        expect_exit=0,
        check=check_code_page_name,
    ),
    # Deployment tools read the installer's code: 3010 asks for a restart.
    Scenario(
        name="packer_passes_the_setup_programs_exit_code",
        manifest=SETUP + 'arguments = "--exit 3010"\npass_exit_code = true\n',
        args="/SILENT",
        expect_exit=3010,
        check=check_started,
    ),
    Scenario(
        name="packer_keeps_the_launchers_code_unless_asked",
        manifest=SETUP + 'arguments = "--exit 3010"\n',
        args="/SILENT",
        expect_exit=0,
        check=check_started,
    ),
    # Only a normal run passes the code on: a launcher failure keeps its own.
    Scenario(
        name="packer_launcher_failure_is_not_replaced",
        manifest='stub = "{stub}"\n[setup]\nprogram = "notaprogram.exe"\npass_exit_code = true\n',
        files={"notaprogram.exe": b"this is not a program\r\n"},
        args="/SILENT",
        expect_exit=6,
    ),
]
