"""The 32-bit lane: runs i686 Windows programs with wine32 inside a
full-system guest (this host cannot execute 32-bit code itself).

run_batch boots the guest once for a list of jobs. Each job is
{"id": str, "argv": [str, ...], "env": {str: str}, "timeout_s": int};
"%SHARE%" in argv and env values stands for share_dir as Wine in the guest
sees it. argv[0] is a Windows path to an .exe, normally inside share_dir.
The result maps each id to {"status": Unix exit status, or None when the job
ran out of time, "seconds": float}. Files the jobs write stay in share_dir.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
GUEST_RUN = ROOT / "scripts" / "guest-run.sh"
SHARE_WINDOWS_PATH = "Z:\\share"
# Boot, a possible image build and Wine's start in the batch, besides the jobs.
BATCH_OVERHEAD_S = 300
JOB_OVERHEAD_S = 30


class GuestLaneError(RuntimeError):
    def __init__(self, message: str, control_dir: pathlib.Path | None = None):
        super().__init__(message)
        self.control_dir = control_dir


def _expand(value: str) -> str:
    return value.replace("%SHARE%", SHARE_WINDOWS_PATH)


def _nul_list(items) -> bytes:
    out = bytearray()
    for item in items:
        data = item.encode("utf-8")
        if b"\0" in data:
            raise ValueError(f"NUL byte in job argument or environment: {item!r}")
        out += data + b"\0"
    return bytes(out)


def _write_job(job_dir: pathlib.Path, job: dict) -> None:
    argv = [_expand(a) for a in job["argv"]]
    if not argv:
        raise ValueError(f"job {job['id']!r} has an empty argv")
    env = []
    for key, value in job.get("env", {}).items():
        if not key or "=" in key or key.startswith("-"):
            raise ValueError(f"job {job['id']!r}: bad environment name {key!r}")
        env.append(f"{key}={_expand(value)}")
    timeout_s = int(job["timeout_s"])
    if timeout_s <= 0:
        raise ValueError(f"job {job['id']!r}: timeout_s must be positive")
    job_dir.mkdir(parents=True)
    (job_dir / "argv").write_bytes(_nul_list(argv))
    (job_dir / "env").write_bytes(_nul_list(env))
    (job_dir / "timeout").write_text(f"{timeout_s}\n")


def _read_result(job_dir: pathlib.Path, job_id: str) -> dict:
    path = job_dir / "result"
    if not path.is_file():
        raise GuestLaneError(f"guest lane: job {job_id!r} left no result in {job_dir}")
    status, seconds = path.read_text().split()
    return {"status": None if status == "timeout" else int(status), "seconds": float(seconds)}


def run_batch(share_dir: pathlib.Path, jobs: list[dict]) -> dict[str, dict]:
    share_dir = pathlib.Path(share_dir).resolve()
    if not share_dir.is_dir():
        raise GuestLaneError(f"guest lane: share directory {share_dir} does not exist")
    ids = [job["id"] for job in jobs]
    if len(set(ids)) != len(ids):
        raise ValueError("guest lane: job ids must be unique")
    if not jobs:
        return {}

    runs = ROOT / "build" / "guest-runs"
    runs.mkdir(parents=True, exist_ok=True)
    ctl = pathlib.Path(tempfile.mkdtemp(prefix="batch-", dir=runs))
    for index, job in enumerate(jobs):
        _write_job(ctl / "jobs" / f"{index:04d}", job)

    parallel = int(os.environ.get("QEL_GUEST_PARALLEL", "2"))
    deadline = BATCH_OVERHEAD_S + sum(int(j["timeout_s"]) + JOB_OVERHEAD_S for j in jobs)
    deadline = int(os.environ.get("QEL_GUEST_DEADLINE_S", deadline))
    cmd = [str(GUEST_RUN), "--deadline", str(deadline), "--parallel", str(parallel),
           str(ctl), str(share_dir)]
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if proc.returncode != 0:
        what = {3: "the guest did not boot", 4: "the guest did not finish the batch"}.get(
            proc.returncode, f"guest-run.sh failed with status {proc.returncode}")
        raise GuestLaneError(
            f"guest lane: {what}; control files kept in {ctl}\n" + proc.stdout[-4000:], ctl)
    summary = [line for line in proc.stdout.splitlines() if line.startswith("guest-run:")]
    if summary:
        print(summary[-1].replace("guest-run:", "guest lane:"), file=sys.stderr)
    results = {job["id"]: _read_result(ctl / "jobs" / f"{index:04d}", job["id"])
               for index, job in enumerate(jobs)}
    if os.environ.get("QEL_GUEST_KEEP") != "1":
        shutil.rmtree(ctl, ignore_errors=True)
    return results
