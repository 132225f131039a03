#!/usr/bin/env python3
"""Proves the 32-bit lane: the i686 product and tools run with wine32 in the
guest, jobs get their environment and %SHARE%, exit statuses and time-outs
come back, and the files the jobs write are visible to the host.

    guest_smoke.py WIN32_BUILD_DIR
"""

import json
import os
import pathlib
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import guest_lane  # noqa: E402

SKIP = 77

# Writes the pointer size it was built with, a hash of the blob linked into
# its image, one environment value and its arguments, then exits with a
# status of its own; "hang" never returns, "crash" writes
# through a null pointer.
PROBE_C = r"""
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
__asm__(".section .rdata,\"dr\"\n.balign 4\n.globl _qel_blob\n_qel_blob:\n"
        ".incbin \"BLOB\"\n.globl _qel_blob_end\n_qel_blob_end:\n.text\n");
extern const unsigned char qel_blob[], qel_blob_end[];
int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "hang") == 0) { Sleep(INFINITE); }
  if (argc > 1 && strcmp(argv[1], "crash") == 0) { *(volatile int *)0 = 1; }
  if (argc < 2) return 1;
  FILE *f = fopen(argv[1], "w");
  if (!f) return 2;
  const char *probe = getenv("QEL_PROBE");
  fprintf(f, "pointer_bytes=%u\nprobe=%s\n", (unsigned)sizeof(void *), probe ? probe : "(unset)");
  unsigned hash = 2166136261u;
  for (const unsigned char *p = qel_blob; p != qel_blob_end; ++p) hash = (hash ^ *p) * 16777619u;
  fprintf(f, "blob=%u %08x\n", (unsigned)(qel_blob_end - qel_blob), hash);
  for (int i = 2; i < argc; ++i) fprintf(f, "arg=%s\n", argv[i]);
  fclose(f);
  return 7;
}
"""


# Arguments that a shell or a command line could mangle.
PROBE_ARGS = ["two words", 'with "quotes"', "trailing\\", "$HOME `x` ;|&", ""]


def fnv1a32(data: bytes) -> int:
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def pe_machine(path: pathlib.Path) -> int:
    data = path.read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise AssertionError(f"{path} is not a PE file")
    return struct.unpack_from("<H", data, pe + 4)[0]


def main() -> int:
    if os.environ.get("QEL_SKIP_GUEST") == "1" and not os.environ.get("CI"):
        print("guest lane skipped (QEL_SKIP_GUEST=1)")
        return SKIP
    win32 = pathlib.Path(sys.argv[1]).resolve()
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    runs = guest_lane.ROOT / "build" / "guest-runs"
    runs.mkdir(parents=True, exist_ok=True)
    share = pathlib.Path(tempfile.mkdtemp(prefix="smoke-", dir=runs))
    bins = share / "bin"
    bins.mkdir()
    for name in ("qelrun.exe", "qelstub.exe"):
        exe = win32 / name
        # i386: a wrong tree would pass everything below under 64-bit Wine.
        check(pe_machine(exe) == 0x14C, f"{name} is an i386 image")
        shutil.copy2(exe, bins / name)
    # Larger than one 9p message, so a short read while loading the image shows.
    blob = random.Random(6).randbytes(3 << 20)
    (share / "blob.bin").write_bytes(blob)
    (share / "probe.c").write_text(PROBE_C.replace("BLOB", (share / "blob.bin").as_posix()))
    subprocess.run(["i686-w64-mingw32-gcc", "-O2", "-o", str(bins / "probe.exe"),
                    str(share / "probe.c")], check=True)

    temps = {}
    jobs = []
    for job_id, tail in (("stub", []), ("stub-silent", ["/SILENT"])):
        temp = share / f"temp-{job_id}"
        temp.mkdir()
        temps[job_id] = temp
        win_temp = f"%SHARE%\\temp-{job_id}"
        jobs.append({
            "id": job_id,
            "argv": ["%SHARE%\\bin\\qelrun.exe", "--result", f"%SHARE%\\{job_id}.json",
                     "--env", f"TEMP={win_temp}", "--env", f"TMP={win_temp}",
                     "--timeout-ms", "120000", "--", "%SHARE%\\bin\\qelstub.exe", *tail],
            "env": {},
            "timeout_s": 240,
        })
    jobs.append({"id": "probe", "argv": ["%SHARE%\\bin\\probe.exe", "%SHARE%\\probe.txt", *PROBE_ARGS],
                 "env": {"QEL_PROBE": "%SHARE%\\x y"}, "timeout_s": 120})
    jobs.append({"id": "crash", "argv": ["%SHARE%\\bin\\probe.exe", "crash"], "env": {},
                 "timeout_s": 120})
    jobs.append({"id": "hang", "argv": ["%SHARE%\\bin\\probe.exe", "hang"], "env": {},
                 "timeout_s": 20})

    # A guest that cannot boot must raise, not report results.
    os.environ["QEL_GUEST_KERNEL"] = str(share / "no-such-kernel")
    try:
        guest_lane.run_batch(share, jobs[:1])
        check(False, "a guest that does not boot raises")
    except guest_lane.GuestLaneError as e:
        check("did not boot" in str(e), "a guest that does not boot raises")
        shutil.rmtree(e.control_dir, ignore_errors=True)
    finally:
        del os.environ["QEL_GUEST_KERNEL"]

    # Nor may a batch that outlives its deadline: the guest is stopped.
    os.environ["QEL_GUEST_DEADLINE_S"] = "75"
    start = time.monotonic()
    try:
        guest_lane.run_batch(share, [{"id": "stuck", "argv": ["%SHARE%\\bin\\probe.exe", "hang"],
                                      "env": {}, "timeout_s": 600}])
        check(False, "a batch past its deadline raises")
    except guest_lane.GuestLaneError as e:
        check("did not finish" in str(e) and time.monotonic() - start < 150,
              f"a batch past its deadline raises ({str(e).splitlines()[0]})")
        shutil.rmtree(e.control_dir, ignore_errors=True)
    finally:
        del os.environ["QEL_GUEST_DEADLINE_S"]

    start = time.monotonic()
    results = guest_lane.run_batch(share, jobs)
    batch_s = time.monotonic() - start

    for job_id in ("stub", "stub-silent"):
        result_file = share / f"{job_id}.json"
        run = json.loads(result_file.read_text()) if result_file.is_file() else {}
        check(results[job_id]["status"] == 0, f"{job_id}: qelrun itself succeeded")
        check(run.get("started") is True and run.get("timed_out") is False,
              f"{job_id}: the stub started and ended in time ({run})")
        check(run.get("exit_code") == 2, f"{job_id}: exit code 2 without a package")
        left = sorted(p.name for p in temps[job_id].iterdir())
        check(left == [], f"{job_id}: its TEMP is empty afterwards ({left})")

    probe = share / "probe.txt"
    text = probe.read_text() if probe.is_file() else ""
    check(results["probe"]["status"] == 7, f"probe: Unix exit status comes back ({results['probe']})")
    check("pointer_bytes=4\n" in text, f"probe: 32-bit code ({text!r})")
    check("probe=Z:\\share\\x y\n" in text, "probe: environment with %SHARE% reaches the job")
    check(f"blob={len(blob)} {fnv1a32(blob):08x}\n" in text, "probe: a large image loads intact")
    args = [line[4:] for line in text.splitlines() if line.startswith("arg=")]
    check(args == PROBE_ARGS, f"probe: arguments arrive unchanged ({args})")
    # An access violation (0xC0000005) ends the job at once, low byte as status.
    check(results["crash"]["status"] == 5 and results["crash"]["seconds"] < 60,
          f"crash: ends with the exception code, not at its time limit ({results['crash']})")
    check(results["hang"]["status"] is None, f"hang: reported as timed out ({results['hang']})")
    check(results["hang"]["seconds"] >= 19, "hang: ran until its time limit")

    print(f"measure: batch of {len(jobs)} jobs {batch_s:.1f} s; " +
          ", ".join(f"{k} {v['seconds']:.1f} s" for k, v in results.items()))
    if failures:
        print(f"{len(failures)} check(s) failed; files kept in {share}")
        return 1
    shutil.rmtree(share, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
