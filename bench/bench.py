#!/usr/bin/env python3
"""Time the four filters against dd and the peers that do the same job.

    bench.py BIN_DIR LIST [--runs N] [--cpu N]

Every command reads LIST and writes a fresh output file next to it, several times
in a row; the table gives the median wall time, MB/s of input, the ratio to
`dd bs=64k` of the same file and to `dd bs=64k` of a file of the output's size (a
job that writes more than it reads cannot beat the copy of what it writes), the
ratio to the fastest peer for the same job, and the largest peak resident memory
of the runs. Each run of a job comes right after a run of each dd. With --cpu,
every command runs on that one processor alone (taskset). A peer that is not
installed is reported as missing; nothing is installed.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys

AWK_NUMBER = 'BEGIN{p=1;l=1} {sub(/\\r$/,""); printf "%d,%d,%s\\r\\n", p, l, $0; if (l==1) l=2; else {l=1; p++}}'
AWK_STRIP = '{sub(/\\r$/,""); sub(/^[^,]*,[^,]*,/,""); printf "%s\\r\\n", $0}'
SED_DROP_FIRST = ["-e", "1d", "-e", "s/\\r$//", "-e", "s/$/\\r/"]


LAUNCHER = None  # bench/peak_rss, set in main
PIN = []  # taskset -c N, with --cpu


def menu_numbers(root):
    """The menu numbers as the menu table in charconv/menu.h defines them."""
    with open(os.path.join(root, "charconv", "menu.h"), encoding="utf-8") as f:
        table = f.read().split("kMenus[] = {", 1)[1].split("};", 1)[0]
    return re.findall(r'^\s*\{"(\d+)",', table, re.M)


def run_once(argv, stdin_path, stdout_path, fresh):
    """Runs argv once, after removing the file it writes; returns (wall seconds, peak
    RSS in KiB, exit status), as measured by the launcher."""
    if os.path.exists(fresh):
        os.remove(fresh)
    launch = PIN + [LAUNCHER]
    if stdin_path:
        launch += ["-i", stdin_path]
    if stdout_path:
        launch += ["-o", stdout_path]
    result = subprocess.run(launch + argv, capture_output=True, text=True, check=True,
                            env=dict(os.environ, LC_ALL="C"))
    wall, rss, status = result.stdout.split()
    return float(wall), int(rss), int(status)


def measure(argv, runs, fresh, stdin_path=None, stdout_path=None, dds=()):
    """Median wall time and peak RSS of argv, and the median of each dd in dds, each
    run just before each run of argv."""
    walls, dd_walls, peak = [], [[] for _ in dds], 0
    for _ in range(runs):
        for k, dd in enumerate(dds):
            dd_walls[k].append(run_once(dd, None, None, fresh)[0])
        wall, rss, status = run_once(argv, stdin_path, stdout_path, fresh)
        if status != 0:
            raise SystemExit(f"failed with status {status}: {' '.join(argv)}")
        walls.append(wall)
        peak = max(peak, rss)
    return statistics.median(walls), peak, [statistics.median(w) for w in dd_walls]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("bin_dir")
    ap.add_argument("list")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cpu", type=int, default=None)
    args = ap.parse_args()
    global LAUNCHER, PIN
    LAUNCHER = os.path.join(args.bin_dir, "peak_rss")
    if args.cpu is not None:
        PIN = ["taskset", "-c", str(args.cpu)]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    src = os.path.abspath(args.list)
    work = os.path.dirname(src)
    out = os.path.join(work, "bench.out")
    numbered = os.path.join(work, "bench.numbered")
    size_mb = os.path.getsize(src) / (1024 * 1024)
    tool = lambda name: os.path.join(args.bin_dir, name)

    # The numbered list that PGLN_CUT and its peers strip.
    subprocess.run([tool("PGLN_PUT"), src, numbered, "1", "1"], check=True)

    def have(cmd):
        return shutil.which(cmd) is not None

    # (job, our command, [(peer name, argv, stdin, uses stdout)])
    jobs = [
        ("HEAD_CUT", [tool("HEAD_CUT"), src, out], src, [
            ("tail -n +2", ["tail", "-n", "+2"], "tail"),
            ("sed", ["sed", *SED_DROP_FIRST], "sed")]),
        ("PGLN_PUT 1 1", [tool("PGLN_PUT"), src, out, "1", "1"], src, [
            ("mawk", ["mawk", AWK_NUMBER], "mawk"),
            ("gawk", ["gawk", AWK_NUMBER], "gawk")]),
        ("PGLN_CUT", [tool("PGLN_CUT"), numbered, out], numbered, [
            ("mawk", ["mawk", AWK_STRIP], "mawk"),
            ("gawk", ["gawk", AWK_STRIP], "gawk")]),
    ]
    for menu in menu_numbers(root):
        peers = []
        if menu == "14":
            peers = [("nkf -Ss -Z1", ["nkf", "-Ss", "-Z1"], "nkf")]
        elif menu == "4":
            peers = [("nkf -Ss -X", ["nkf", "-Ss", "-X"], "nkf")]
        elif menu == "17":
            peers = [("tr A-Z a-z", ["tr", "A-Z", "a-z"], "tr")]
        elif menu == "18":
            peers = [("tr a-z A-Z", ["tr", "a-z", "A-Z"], "tr")]
        jobs.append((f"KAZE_CVT {menu}", [tool("KAZE_CVT"), src, out, menu], src, peers))

    dd = ["dd", f"if={src}", f"of={out}", "bs=64k", "status=none"]
    sized = os.path.join(work, "bench.sized")  # a file of the job's output size
    dd_sized = ["dd", f"if={sized}", f"of={out}", "bs=64k", "status=none"]
    dd_time, dd_rss, _ = measure(dd, args.runs, out)
    pinned = f", on processor {args.cpu} alone" if args.cpu is not None else ""
    print(f"list: {src} ({size_mb:.1f} MiB), {args.runs} runs each, median wall time{pinned}")
    print(f"{'command':<22} {'seconds':>8} {'MB/s':>8} {'x dd':>6} {'x dd out':>8} {'fastest peer':>16} "
          f"{'peer s':>8} {'x peer':>7} {'peak RSS':>9}")
    def row(name, t, rss, dd_t, dd_out_t, peer="", peer_t=None):
        print(f"{name:<22} {t:8.3f} {size_mb / t:8.0f} {t / dd_t:6.2f} {t / dd_out_t:8.2f} {peer:>16} "
              f"{(f'{peer_t:8.3f}' if peer_t else '       -')} {(f'{t / peer_t:7.2f}' if peer_t else '      -')} "
              f"{rss / 1024:7.1f}MiB")
    row("dd bs=64k", dd_time, dd_rss, dd_time, dd_time)
    for name, argv, stdin_path, peers in jobs:
        # One run first, to learn the size of what the job writes.
        run_once(argv, None, None, out)
        os.replace(out, sized)
        t, rss, (dd_t, dd_out_t) = measure(argv, args.runs, out, dds=(dd, dd_sized))
        os.remove(sized)
        best = None
        missing = []
        for peer_name, peer_argv, cmd in peers:
            if not have(cmd):
                missing.append(peer_name)
                continue
            pt, _, _ = measure(peer_argv, args.runs, out, stdin_path, out)
            if best is None or pt < best[1]:
                best = (peer_name, pt)
        if best:
            row(name, t, rss, dd_t, dd_out_t, best[0], best[1])
        else:
            row(name, t, rss, dd_t, dd_out_t, "none" if not peers else "missing")
        for m in missing:
            print(f"{'':<22} peer missing: {m}")
    for f in (out, numbered):
        if os.path.exists(f):
            os.remove(f)


if __name__ == "__main__":
    sys.exit(main())
