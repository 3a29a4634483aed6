#!/usr/bin/env python3
"""Time the batch case: one call per file over many small address lists.

    batch.py BIN_DIR [--static BIN_DIR] [--files N] [--pairs N] [--sizes 1,20,200]

For each file size (KB), N lists of that size are made (bench/make_list.py); every
job then runs once per file in one shell loop, as a batch file would, and so do
`dd bs=64k` and `cp` over the same files. The loops run in turn, job, dd, job, cp,
and each figure is the median of the ratios pair by pair, which holds when the
machine's speed drifts; with --static, the static build is timed the same way.
Also printed: the median time of one call.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench import programs

HERE = os.path.dirname(os.path.abspath(__file__))


def make_files(work, size_kb, count):
    """count copies of an address list of size_kb KB, cut after a whole line, and
    the same lists numbered by PGLN_PUT (for PGLN_CUT)."""
    source = os.path.join(work, "source.csv")
    if not os.path.exists(source):
        subprocess.run([sys.executable, os.path.join(HERE, "make_list.py"), source, "1"], check=True)
    with open(source, "rb") as f:
        data = f.read(size_kb * 1024)
    data = data[: data.rfind(b"\n") + 1]
    folder = os.path.join(work, f"{size_kb}k")
    os.makedirs(folder, exist_ok=True)
    for k in range(count):
        with open(os.path.join(folder, f"list{k:05d}.csv"), "wb") as f:
            f.write(data)
    return folder


def loop(command):
    """A shell loop that runs command (with IN and OUT in it) once for every list."""
    return ["sh", "-c", f'for f in "$0"/list*.csv; do {command}; done']


def timed(argv, folder):
    start = time.perf_counter()
    subprocess.run(argv + [folder], check=True)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("bin_dir")
    ap.add_argument("--static", help="folder of the static build's programs")
    ap.add_argument("--files", type=int, default=1000)
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--sizes", default="1,20,200")
    args = ap.parse_args()
    builds = [("normal", os.path.abspath(args.bin_dir))]
    if args.static:
        builds.append(("static", os.path.abspath(args.static)))
    # Every program of programs.txt, with the arguments it is timed with (none where
    # it is not here); KAZE_CVT with a menu of each side.
    arguments = {"PGLN_PUT": ["1 1"], "KAZE_CVT": ["4", "14"]}
    jobs = []
    for program in programs(os.path.dirname(HERE)):
        choices = arguments.get(program, [""])
        for params in choices:
            jobs.append((f"{program} {params}" if len(choices) > 1 else program, program, params))
    dd = loop('dd if="$f" of="$f.out" bs=64k status=none')
    cp = loop('cp "$f" "$f.out"')
    print(f"{args.files} files a size, {args.pairs} pairs; figures: the job's loop / the peer's loop, median of the pairs")
    print(f"{'size':>6} {'job':<12}" + "".join(f" {name + ' x dd':>11} {name + ' x cp':>11} {'ms/call':>8}" for name, _ in builds))
    with tempfile.TemporaryDirectory() as work:
        for size in (int(s) for s in args.sizes.split(",")):
            folder = make_files(work, size, args.files)
            for job, program, params in jobs:
                row = f"{str(size) + ' KB':>6} {job:<12}"
                for _, bin_dir in builds:
                    exe = os.path.join(bin_dir, program)
                    if program == "PGLN_CUT":
                        # Numbered lists to strip: PGLN_PUT's output of each file.
                        subprocess.run(loop(f'"{os.path.join(bin_dir, "PGLN_PUT")}" "$f" "$f.num" 1 1') + [folder], check=True)
                        command = loop(f'"{exe}" "$f.num" "$f.out"')
                    else:
                        command = loop(f'"{exe}" "$f" "$f.out" {params}')
                    timed(command, folder)  # warm-up
                    to_dd, to_cp, walls = [], [], []
                    for _ in range(args.pairs):
                        a = timed(command, folder)
                        b = timed(dd, folder)
                        to_dd.append(a / b)
                        a2 = timed(command, folder)
                        c = timed(cp, folder)
                        to_cp.append(a2 / c)
                        walls += [a, a2]
                    ms = statistics.median(walls) / args.files * 1000
                    row += f" {statistics.median(to_dd):>11.2f} {statistics.median(to_cp):>11.2f} {ms:>8.2f}"
                print(row, flush=True)


if __name__ == "__main__":
    main()
