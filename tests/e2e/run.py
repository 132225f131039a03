#!/usr/bin/env python3
"""Runs the end-to-end scenarios on one lane.

  run.py --lane win64 --list              names of the lane's scenarios
  run.py --lane win64 --scenario NAME...  run scenarios one by one under wine64
  run.py --lane win32 --all               run the lane's scenarios as one batch
                                          in the 32-bit guest
"""

import argparse
import os
import subprocess
import sys
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402


def in_lane(scenario, lane):
    return lane in scenario.lanes and not (lane == "win32" and scenario.win32_skip)


def run_win64(ctx, job, share):
    prefix = Path(os.environ.get("QEL_WINEPREFIX", harness.BUILD / "wineprefix"))
    if ctx.scenario.tiny_temp_kb:
        # A drive that fills up: the scenario's temp becomes a small tmpfs.
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={ctx.scenario.tiny_temp_kb}k", "tmpfs",
                                  str(ctx.temp)], capture_output=True, text=True)
        if mounted.returncode != 0:
            raise AssertionError(f"cannot mount a tmpfs for TEMP (needs root): {mounted.stderr.strip()}")
    if ctx.scenario.temp_drive:
        link = prefix / "dosdevices" / (ctx.scenario.temp_drive.lower() + ":")
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(ctx.temp)
    if ctx.scenario.unc_share:
        # Wine serves \\server\share from dosdevices/unc/server/share.
        link = prefix / "dosdevices" / "unc" / ctx.scenario.unc_share.lower() / "share"
        link.parent.mkdir(parents=True, exist_ok=True)
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(ctx.temp)
    share_win = harness.winpath(share)
    argv = [a.replace(harness.SHARE_TOKEN, share_win) for a in job["argv"]]
    for attempt in (1, 2):
        stop = ctx.scenario.during_run(ctx) if ctx.scenario.during_run else None
        try:
            done = subprocess.run([str(harness.ROOT / "scripts" / "wine-run.sh")] + argv,
                                  env=dict(os.environ, QEL_TIMEOUT=str(job["timeout_s"])))
        finally:
            if stop:
                stop()
        # qelrun writes its result before it ends, whatever the package does;
        # none at all means Wine did not get qelrun going (seen once, beside a
        # parallel test, in a whole CI run), so that is tried once more.
        if done.returncode == 0 or (ctx.dir / "run.json").exists() or attempt == 2:
            break
        print(f"{ctx.scenario.name}: Wine ended with {done.returncode} before qelrun wrote a result; again",
              file=sys.stderr)
    return {"status": done.returncode}


def unmount_tiny_temp(ctx):
    if ctx.scenario.tiny_temp_kb and os.path.ismount(ctx.temp):
        subprocess.run(["umount", str(ctx.temp)], check=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lane", choices=("win64", "win32"), required=True)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--all", action="store_true")
    parser.add_argument("--scenario", nargs="*", default=[])
    options = parser.parse_args()

    scenarios = harness.load_scenarios()
    if options.list:
        for s in scenarios:
            if in_lane(s, options.lane):
                print(s.name)
        return 0

    chosen = [s for s in scenarios if in_lane(s, options.lane)]
    if not options.all:
        wanted = set(options.scenario)
        unknown = wanted - {s.name for s in scenarios}
        if unknown:
            print(f"unknown scenarios: {sorted(unknown)}")
            return 2
        chosen = [s for s in scenarios if s.name in wanted]
    if options.lane == "win32":
        for s in scenarios:
            if "win32" in s.lanes and s.win32_skip:
                print(f"SKIP {s.name}: {s.win32_skip}")

    share = harness.lane_share(options.lane)
    prepared, failures = [], []
    for s in chosen:
        try:
            prepared.append(harness.prepare(s, options.lane, share))
        except Exception as error:  # a package that cannot be built fails its scenario
            failures.append((s.name, str(error)))

    if options.lane == "win32":
        import guest_lane
        statuses = guest_lane.run_batch(share, [job for _, job in prepared])
    else:
        statuses = {}
        for ctx, job in list(prepared):
            try:
                statuses[job["id"]] = run_win64(ctx, job, share)
            except AssertionError as error:
                prepared.remove((ctx, job))
                failures.append((ctx.scenario.name, str(error)))

    passed = 0
    for ctx, job in prepared:
        try:
            harness.judge(ctx, statuses.get(job["id"]))
            passed += 1
            print(f"PASS {ctx.scenario.name}")
        except AssertionError as error:
            failures.append((ctx.scenario.name, str(error)))
        except Exception:
            failures.append((ctx.scenario.name, traceback.format_exc()))
        finally:
            if options.lane == "win64":
                unmount_tiny_temp(ctx)
    for name, why in failures:
        print(f"FAIL {name}: {why}")
    print(f"{passed} passed, {len(failures)} failed")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
