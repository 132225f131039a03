"""End-to-end package scenarios: build a package with qelpack, run it the way a
user or a script would (through qelrun), and judge it by its exit code, the
setup program's report, its message boxes and what it left behind.

One scenario table serves two lanes: win64 (the x86_64 build under wine64 on
this machine) and win32 (the i686 product inside the full-system guest)."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional

from records import winpath

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QEL_BUILD_DIR", ROOT / "build"))
QELPACK = BUILD / "native" / "qelpack"
LANE_BUILD = {"win64": BUILD / "win64", "win32": BUILD / "win32"}
SHARE_TOKEN = "%SHARE%"
WORK_TOKEN = "%WORK%"
# The setup program of the packages: "gui" (testsetup.exe) or "console" (the
# same program for the console subsystem). QEL_SETUP_VARIANT=console runs
# every scenario with the console one.
SETUP_VARIANTS = {"gui": "testsetup.exe", "console": "console/testsetup.exe"}


@dataclass
class Scenario:
    name: str
    manifest: str
    expect_exit: int
    files: dict = field(default_factory=dict)
    prepare: Optional[Callable] = None
    args: str = ""
    env: dict = field(default_factory=dict)
    qelrun_args: list = field(default_factory=list)
    check: Optional[Callable] = None
    leftovers_ok: bool = False
    lanes: tuple = ("win64", "win32")
    win32_skip: Optional[str] = None
    temp_drive: Optional[str] = None  # map TEMP to this drive letter (win64 only)
    after_pack: Optional[Callable] = None  # callable(ctx, package): e.g. sign the built package
    timeout_s: int = 120
    setup_variant: Optional[str] = None  # "gui" or "console"; None: QEL_SETUP_VARIANT or "gui"
    unc_share: Optional[str] = None  # run with TEMP on \\<this>\share (win64 only)
    temp_subdir: object = None  # TEMP is this folder below the scenario's temp: a name, or callable(ctx) -> name
    tiny_temp_kb: Optional[int] = None  # the scenario's temp is a tmpfs of this size (win64 only, needs root)
    during_run: Optional[Callable] = None  # callable(ctx) -> stop(): a second process acting while the package runs
    qelpack_args: list = field(default_factory=list)  # e.g. --test-fixture for a package broken on purpose
    start_keep: tuple = ()  # names the scenario puts into the start folder; they must stay
    start_read_only: bool = False  # the start folder cannot be written, not even by root (win64 and guest alike)
    log: bool = False  # run with /QELLOG= into the scenario's folder; the log is Result.log
    log_lines: tuple = ()  # texts the log must hold, in this order


def console_twins(scenarios, wanted):
    """The scenarios for which wanted(s) holds, again with the console setup
    program, named <name>_console. The package starts without a console, as
    from Explorer, so the setup program gets a console host of its own."""
    import dataclasses
    return [dataclasses.replace(s, name=s.name + "_console", setup_variant="console",
                                qelrun_args=s.qelrun_args + ["--no-console"])
            for s in scenarios if wanted(s)]


@dataclass
class Result:
    exit_code: Optional[int]
    run: dict
    report: Optional[dict]
    dialogs: list
    leftovers: list
    start_leftovers: list
    log: Optional[str] = None


class Context:
    """What a scenario's prepare and check see of its run."""

    def __init__(self, scenario: Scenario, lane: str, share: Path):
        self.scenario = scenario
        self.lane = lane
        self.share = share
        self.dir = share / scenario.name
        self.temp = self.dir / "temp"
        self.start = self.dir / "start"
        self.build = LANE_BUILD[lane]
        sub = scenario.temp_subdir(self) if callable(scenario.temp_subdir) else scenario.temp_subdir
        self.temp_folder = self.temp / sub if sub else self.temp  # what TEMP names

    def guest_path(self, path: Path) -> str:
        """A Windows path for the job, relative to the share."""
        rel = path.relative_to(self.share)
        return SHARE_TOKEN + "\\" + str(rel).replace("/", "\\")

    def windows_path(self, path: Path) -> str:
        """The path as the lane's Wine sees it: through drive Z: here, through
        the share in the guest."""
        if self.lane == "win32":
            from guest_lane import SHARE_WINDOWS_PATH
            return SHARE_WINDOWS_PATH + "\\" + str(path.relative_to(self.share)).replace("/", "\\")
        return winpath(path)

    def tool(self, name: str) -> Path:
        return self.build / name

    @property
    def setup_program(self) -> Path:
        variant = self.scenario.setup_variant or os.environ.get("QEL_SETUP_VARIANT", "gui")
        return self.build / SETUP_VARIANTS[variant]


def _substitute(text: str, ctx: Context) -> str:
    return (text.replace("{stub}", str(ctx.build / "qelstub.exe"))
                .replace("{setup}", str(ctx.setup_program))
                .replace("{wdir}", ctx.windows_path(ctx.dir).replace("\\", "\\\\"))
                .replace("{dir}", str(ctx.dir)))


def prepare(scenario: Scenario, lane: str, share: Path) -> tuple[Context, dict]:
    """Builds the scenario's package and returns the job that runs it."""
    ctx = Context(scenario, lane, share)
    if os.path.ismount(ctx.temp):  # left by an interrupted run
        subprocess.run(["umount", str(ctx.temp)], check=False)
    if ctx.start.exists():
        set_read_only(ctx.start, False)
    shutil.rmtree(ctx.dir, ignore_errors=True)
    ctx.temp.mkdir(parents=True)
    ctx.start.mkdir()
    for name, data in scenario.files.items():
        target = ctx.dir / name
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data if isinstance(data, bytes) else data.encode())
    if scenario.prepare:
        scenario.prepare(ctx)
    manifest = ctx.dir / "package.toml"
    manifest.write_text(_substitute(scenario.manifest, ctx))
    package = ctx.dir / "package.exe"
    if scenario.start_read_only:
        set_read_only(ctx.start, True)
    built = subprocess.run([str(QELPACK), "build", *scenario.qelpack_args, str(manifest), "-o", str(package)],
                           capture_output=True, text=True)
    if built.returncode != 0:
        raise AssertionError(f"qelpack failed for {scenario.name}: {built.stderr.strip()}")
    if scenario.after_pack:
        scenario.after_pack(ctx, package)

    temp = ctx.guest_path(ctx.temp)
    if ctx.temp_folder != ctx.temp:
        ctx.temp_folder.mkdir(parents=True)
        temp = ctx.guest_path(ctx.temp_folder)
    if scenario.temp_drive:
        temp = scenario.temp_drive.upper() + ":"
    if scenario.unc_share:
        temp = "\\\\" + scenario.unc_share + "\\share"
    argv = [ctx.guest_path(share / "bin" / "qelrun.exe"),
            "--result", ctx.guest_path(ctx.dir / "run.json"),
            "--cwd", ctx.guest_path(ctx.start),
            "--timeout-ms", str(scenario.timeout_s * 1000),
            "--env", "TEMP=" + temp, "--env", "TMP=" + temp,
            "--env", "QEL_SETUP_REPORT=" + ctx.guest_path(ctx.dir / "report.json")]
    for key, value in scenario.env.items():
        argv += ["--env", f"{key}={value}"]
    argv += [a.replace(WORK_TOKEN, ctx.guest_path(ctx.dir)) for a in scenario.qelrun_args]
    argv += ["--", ctx.guest_path(package)]
    args = scenario.args.replace(WORK_TOKEN, ctx.guest_path(ctx.dir))
    if scenario.log:
        args = ("/QELLOG=" + ctx.guest_path(ctx.dir / "run.log") + " " + args).strip()
    if args:
        argv.append(args)
    job = {"id": scenario.name, "argv": argv, "env": {}, "timeout_s": scenario.timeout_s + 30}
    return ctx, job


def set_read_only(folder: Path, on: bool):
    """The immutable flag: unlike the mode bits, it binds root too, which the
    tests run as, and the guest's share server."""
    subprocess.run(["chattr", "+i" if on else "-i", str(folder)], check=on, capture_output=True)


def _walk(base: Path) -> list:
    return sorted(str(p.relative_to(base)) for p in base.rglob("*"))


def judge(ctx: Context, status: Optional[dict]) -> Result:
    """Reads what the run left and checks it; raises AssertionError on a fault."""
    scenario = ctx.scenario
    if scenario.start_read_only:
        set_read_only(ctx.start, False)
    run_file = ctx.dir / "run.json"
    if not run_file.exists():
        raise AssertionError(f"{scenario.name}: no result from qelrun (job status {status})")
    run = json.loads(run_file.read_text())
    assert run.get("started"), f"{scenario.name}: the package did not start: {run}"
    assert not run.get("timed_out"), f"{scenario.name}: the package did not end in time"
    report_file = ctx.dir / "report.json"
    report = json.loads(report_file.read_text()) if report_file.exists() else None
    temp = ctx.temp_folder
    log_file = ctx.dir / "run.log"
    log = log_file.read_bytes().decode("utf-8") if log_file.exists() else None
    result = Result(exit_code=run.get("exit_code"), run=run, report=report,
                    dialogs=run.get("dialogs", []), leftovers=_walk(temp),
                    start_leftovers=_walk(ctx.start), log=log)
    # The run's own log says where it went wrong.
    said = f"\n--- the run's log ---\n{log}" if log else ""
    assert result.exit_code == scenario.expect_exit, \
        f"{scenario.name}: exit code {result.exit_code}, expected {scenario.expect_exit}{said}"
    if scenario.log:
        assert log is not None, f"{scenario.name}: no log was written"
        at = 0
        for line in scenario.log_lines:
            found = log.find(line, at)
            assert found >= 0, f"{scenario.name}: the log lacks {line!r} (in this order){said}"
            at = found + len(line)
    if not scenario.leftovers_ok:
        assert result.leftovers == [], f"{scenario.name}: left in TEMP: {result.leftovers}"
    assert result.start_leftovers == sorted(scenario.start_keep), \
        f"{scenario.name}: left in the start directory: {result.start_leftovers}"
    if scenario.check:
        scenario.check(ctx, result)
    return result


def load_scenarios() -> list:
    import importlib
    scenarios = []
    here = Path(__file__).resolve().parent
    for path in sorted(here.glob("scenarios_*.py")):
        module = importlib.import_module(path.stem)
        scenarios.extend(module.SCENARIOS)
    names = [s.name for s in scenarios]
    duplicates = {n for n in names if names.count(n) > 1}
    if duplicates:
        raise SystemExit(f"duplicate scenario names: {sorted(duplicates)}")
    return scenarios


def lane_share(lane: str) -> Path:
    share = BUILD / "e2e" / lane
    (share / "bin").mkdir(parents=True, exist_ok=True)
    for tool in ("qelrun.exe",):
        source, target = LANE_BUILD[lane] / tool, share / "bin" / tool
        # Scenarios run in parallel: replace the tool atomically, and only when it changed.
        if not target.exists() or target.read_bytes() != source.read_bytes():
            staging = target.with_name(f"{tool}.{os.getpid()}")
            shutil.copy2(source, staging)
            os.replace(staging, target)
    return share
