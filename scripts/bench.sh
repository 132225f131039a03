#!/usr/bin/env bash
# Side by side with a peer installer (Debian's nsis, scripts/bench/peer.nsi):
# builds a data set, packs it with qelpack and with makensis, runs both
# packages silently under wine64 in turn, several times, and prints medians
# and ratios for wall time, CPU time and peak memory (the largest single
# process, from /usr/bin/time), plus pack time and package size. A second
# case with one 512 MiB entry shows whether memory grows with an entry.
# A measurement, not a test: nothing here passes or fails on speed.
#   QEL_BENCH_RUNS (9), QEL_BENCH_LARGE=0 to skip the second case,
#   QEL_BENCH_LEVELS="9 11 12" to also pack the data set at those levels,
#   QEL_BENCH_STUB / QEL_BENCH_PACKER to measure other builds,
#   QEL_BENCH_WINDOW=0 to skip the run with the progress window,
#   QEL_BENCH_REQUESTS=0 to skip counting the Wine server's requests per run
#   (a figure that does not move with the machine, unlike the times),
#   QEL_BENCH_PACK_ONLY=1 to measure the packing alone (no Wine), each
#   packer QEL_BENCH_PACK_RUNS times in turn (medians; 3, else 1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
QEL_BENCH=1 QEL_SKIP_GUEST=1 scripts/bootstrap.sh >/dev/null
stub="${QEL_BENCH_STUB:-$root/build/win64/qelstub.exe}"
packer="${QEL_BENCH_PACKER:-$root/build/release/qelpack}"
[ -x "$packer" ] && [ -f "$stub" ] || scripts/build.sh >/dev/null
dir="$root/build/bench"
rm -rf "$dir" && mkdir -p "$dir"

# The no-op GUI setup program both packages start.
printf '#include <windows.h>\nint WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d) { return 0; }\n' > "$dir/noop.c"
x86_64-w64-mingw32-gcc -O2 -s -mwindows -o "$dir/noop.exe" "$dir/noop.c"

if [ "${QEL_BENCH_PACK_ONLY:-0}" != 1 ]; then
  # Make sure the prefix and its X server exist, then keep one wineserver up.
  scripts/wine-run.sh cmd /c exit 0 >/dev/null 2>&1 || true
  export WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  DISPLAY=$(cat "$WINEPREFIX.display")
  export DISPLAY
  # A server left running for good (-p) would make -w wait forever: end any
  # server of the prefix, then start the one the runs share.
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w
  /usr/lib/wine/wineserver -p
  trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
fi

python3 - "$dir" "$stub" "$packer" "$root/scripts/bench/peer.nsi" <<'PY'
import collections, os, random, re, statistics, subprocess, sys, time
from pathlib import Path

d, stub, packer, nsi = Path(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
runs = int(os.environ.get("QEL_BENCH_RUNS", "9"))
pack_only = os.environ.get("QEL_BENCH_PACK_ONLY", "0") == "1"
pack_runs = int(os.environ.get("QEL_BENCH_PACK_RUNS", "3" if pack_only else "1"))
MiB = 1024 * 1024
WINE = "/usr/lib/wine/wine64"


def text(size, seed):
    rng = random.Random(seed)
    words = [''.join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(5000)]
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 14))) + "\r\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def data_set(folder, large):
    folder.mkdir(parents=True)
    (folder / "noop.exe").write_bytes((d / "noop.exe").read_bytes())
    if large:
        block = text(MiB, 4)
        with open(folder / "large.dat", "wb") as f:
            for _ in range(512):
                f.write(block)
        return
    (folder / "text.dat").write_bytes(text(24 * MiB, 1))
    (folder / "random.dat").write_bytes(random.Random(2).randbytes(16 * MiB))
    (folder / "zeros.dat").write_bytes(bytes(8 * MiB))
    small = folder / "small"
    small.mkdir()
    rng = random.Random(3)
    for i in range(130):
        size = 1024 + i * (255 * 1024) // 129
        body = text(size, 100 + i) if i % 2 else rng.randbytes(size)
        (small / f"f{i:03}.dat").write_bytes(body)


def manifest(folder):
    lines = [f'stub = "{stub}"', "[setup]", f'program = "{folder}/noop.exe"', "[[directory]]", 'path = "small"']
    for p in sorted(folder.iterdir()):
        if p.is_file() and p.name != "noop.exe":
            lines += ["[[file]]", f'source = "{p}"']
    if (folder / "small").is_dir():
        for p in sorted((folder / "small").iterdir()):
            lines += ["[[file]]", f'source = "{p}"', "directory = 0"]
    (folder.parent / f"{folder.name}.toml").write_text("\n".join(lines) + "\n")
    return folder.parent / f"{folder.name}.toml"


def timed(cmd):
    """wall, user+sys, peak MiB and exit code of one run."""
    # Into a file, never a pipe: Wine's helper processes keep inherited pipes open.
    figures = d / "time.txt"
    code = subprocess.run(["/usr/bin/time", "-o", str(figures), "-f", "%e %U %S %M", *cmd],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    wall, user, sys_, peak = figures.read_text().strip().splitlines()[-1].split()
    return float(wall), float(user) + float(sys_), float(sys_), int(peak) / 1024, code


def win(path):
    return "Z:" + str(path).replace("/", "\\")


SERVER = "/usr/lib/wine/wineserver"
REQUEST = re.compile(r"^[0-9a-f]{4,8}: ([a-z_]+)\(")


def server_requests(cmd):
    """Wine server requests of one run by name: a counted run needs a server
    of its own, which writes its trace to the stderr of the process that
    starts it."""
    subprocess.run([SERVER, "-k"], stderr=subprocess.DEVNULL)
    subprocess.run([SERVER, "-w"])
    trace = d / "trace.txt"
    with open(trace, "wb") as err:
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=err, env=dict(os.environ, WINEDEBUG="+server"))
        subprocess.run([SERVER, "-w"])
    counts = collections.Counter()
    with open(trace, "rb") as f:
        for raw in f:
            m = REQUEST.match(raw.decode("latin-1"))
            if m:
                counts[m.group(1)] += 1
    trace.unlink()
    return counts


def request_table(runs):
    """Requests per run: the bare program is the floor both packages share."""
    names = list(runs)
    totals = {k: sum(v.values()) for k, v in runs.items()}
    print(f"\nWine server requests per silent run (one counted run each; stable across machines)")
    print(f"{'':28}" + "".join(f"{n:>12}" for n in names) + f"{'ratio':>9}")
    q, n = totals.get("qelstub", 0), totals.get("peer", 0)
    print(f"{'all requests':28}" + "".join(f"{totals[k]:12d}" for k in names) + f"{(q / n if n else 0):9.2f}")
    floor = runs.get("bare program", collections.Counter())
    above = {k: totals[k] - sum(floor.values()) for k in names}
    print(f"{'above the bare program':28}" + "".join(f"{above[k]:12d}" for k in names))
    union = collections.Counter()
    for v in runs.values():
        union.update(v)
    top = sorted(union, key=lambda r: -(runs["qelstub"][r] - floor[r]))[:15]
    for r in top:
        print(f"  {r:26}" + "".join(f"{runs[k][r]:12d}" for k in names))


def pack_rows(pack_q, pack_n, qel, peer):
    rows = [("packing wall s", 0, 2), ("packing CPU s", 1, 2), ("packing peak MiB", 3, 1)]
    for label, i, digits in rows:
        q, n = pack_q[i], pack_n[i]
        print(f"{label:24}{q:12.{digits}f}{n:12.{digits}f}{q / n:9.2f}")
    qs, ns = qel.stat().st_size, peer.stat().st_size
    print(f"{'package MB':24}{qs / 1e6:12.2f}{ns / 1e6:12.2f}{qs / ns:9.3f}")


def pack_table(name, pack_q, pack_n, qel, peer):
    print(f"\n{name}: packing, medians of {pack_runs} runs each, in turn")
    print(f"{'':24}{'qelpack':>12}{'makensis':>12}{'ratio':>9}")
    pack_rows(pack_q, pack_n, qel, peer)


STATE = """
[state]
title = "Bench"
message = "Installing."
stateLabel = "State:"
currentFileLabel = "File:"
stepLabel = "Step:"
state1 = "1"
state2 = "2"
state3 = "3"
state4 = "4"
state5 = "5"
state6 = "6"
state7 = "7"
step1 = "Verifying"
step2 = "Unpacking"
"""


def window_run(folder, window, runs, silent_wall):
    """The same package with the progress window's texts, run without
    /SILENT: every progress command is sent and shown. No splash, so no
    minimum splash time."""
    toml = folder.parent / f"{folder.name}-window.toml"
    toml.write_text((folder.parent / f"{folder.name}.toml").read_text() + STATE)
    assert timed([packer, "build", str(toml), "-o", str(window)])[4] == 0
    walls = [timed([WINE, win(window)])[0] for _ in range(runs)]
    wall = statistics.median(walls)
    print(f"{'with the progress window':24}{wall:12.2f} s wall (median of {runs}; "
          f"{wall / silent_wall:.2f} of the silent run)")


def run_table(name, large, nsis_runs, folder, qel, peer):
    results = {"qelstub": [], "peer": []}
    for _ in range(1):  # one warm-up each: page cache and wineserver
        timed([WINE, win(qel), "/SILENT"]); timed([WINE, win(peer), "/S"])
    for _ in range(nsis_runs):
        results["qelstub"].append(timed([WINE, win(qel), "/SILENT"]))
        results["peer"].append(timed([WINE, win(peer), "/S"]))
    med = {k: [statistics.median(r[i] for r in v) for i in range(4)] for k, v in results.items()}
    codes = {k: sorted({r[4] for r in v}) for k, v in results.items()}
    print(f"\n{name}: medians of {nsis_runs} silent runs each, alternating (exit codes {codes})")
    print(f"{'':24}{'qelstub':>12}{'peer':>12}{'ratio':>9}")
    rows = [("whole run, wall s", 0), ("CPU s (user+sys)", 1), ("system CPU s", 2), ("peak memory MiB", 3)]
    for label, i in rows:
        q, n = med["qelstub"][i], med["peer"][i]
        print(f"{label:24}{q:12.2f}{n:12.2f}{(q / n if n else 0):9.2f}")
    window = d / f"{name}-window.exe" if not large and os.environ.get("QEL_BENCH_WINDOW", "1") != "0" else None
    if window is not None:
        window_run(folder, window, nsis_runs, med["qelstub"][0])
    if not large and os.environ.get("QEL_BENCH_REQUESTS", "1") != "0":
        if window is not None:
            shown = server_requests([WINE, win(window)])
            print(f"{'with the progress window':28}{sum(shown.values()):12d} requests "
                  f"({shown['send_message']} send_message)")
        request_table({"qelstub": server_requests([WINE, win(qel), "/SILENT"]),
                       "peer": server_requests([WINE, win(peer), "/S"]),
                       "bare program": server_requests([WINE, win(folder / "noop.exe")])})
        subprocess.run([SERVER, "-k"], stderr=subprocess.DEVNULL)
        subprocess.run([SERVER, "-w"])
        subprocess.run([SERVER, "-p"])


def case(name, large, nsis_runs):
    folder = d / name
    data_set(folder, large)
    toml = manifest(folder)
    qel, peer = d / f"{name}-qelstub.exe", d / f"{name}-peer.exe"
    packs = {"qelstub": [], "peer": []}
    for _ in range(pack_runs):  # in turn, so that a busy machine weighs on both
        packs["qelstub"].append(timed([packer, "build", str(toml), "-o", str(qel)]))
        packs["peer"].append(timed(["makensis", "-V1", f"-DDATA={folder}", f"-DOUT={peer}", nsi]))
    assert all(r[4] == 0 for v in packs.values() for r in v), packs
    pack_q, pack_n = ([statistics.median(r[i] for r in packs[k]) for i in range(4)] for k in ("qelstub", "peer"))
    if pack_only:
        pack_table(name, pack_q, pack_n, qel, peer)
    else:
        run_table(name, large, nsis_runs, folder, qel, peer)
        pack_rows(pack_q, pack_n, qel, peer)
    ns = peer.stat().st_size
    for level in os.environ.get("QEL_BENCH_LEVELS", "").split() if not large else []:
        other = d / f"{name}-level{level}.exe"
        wall, cpu, _, peak, code = timed([packer, "build", str(toml), "-o", str(other), "--level", level])
        assert code == 0, level
        size = other.stat().st_size
        print(f"{'--level ' + level:24}{wall:8.2f} s wall {cpu:6.2f} s CPU {peak:7.1f} MiB {size / 1e6:8.2f} MB "
              f"({size / ns:.3f} of peer)")


print(f"stub {stub}\npacker {packer}")
case("set", False, runs)
if os.environ.get("QEL_BENCH_LARGE", "1") != "0":
    case("large", True, max(3, runs // 3))
PY
