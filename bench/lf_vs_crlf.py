#!/usr/bin/env python3
"""Time each job on an LF list over its time on the same list with CR LF, with the lists' memory cancelled out.

    lf_vs_crlf.py BIN_DIR [--size MIB] [--runs N] [--cpu N] [--level LEVEL] [--jobs NAME,...] [--dir DIR]

Two lists of the same records are made with make_list.py, one of each shape, into two
files of DIR (by default /dev/shm). How fast a list in memory is read depends on
where its pages happen to lie: on a virtual machine `dd` may read one 256 MiB list in
0.8 of the time it takes for another of the same size. So each job is timed in two
passes. In the first, file A holds the CR LF list and file B the LF list; then the two
contents are swapped in place, each written over the other's pages, and in the second
pass A holds the LF list. Each pass times the job on the LF file right after the
CR LF one, N times, and takes the median of the ratios; the figure is the geometric
mean of the two passes' medians, in which the pages' speeds cancel. `dd` reading the
list is timed the same way first: it should come out near 1.00. The job reads from
the list and writes into /dev/null. --jobs as for bench.py; by default every program
with its usual arguments and every menu.
"""
import argparse
import os
import statistics
import subprocess
import sys

import bench


def swap_in_place(a, b):
    """Exchanges the contents of files a and b, each written over the other's pages."""
    with open(a, "rb") as f:
        first = f.read()
    with open(b, "rb") as f:
        second = f.read()
    for path, data in ((a, second), (b, first)):
        with open(path, "r+b") as f:
            f.write(data)
            f.truncate(len(data))


def median_ratio(argv_of, runs, over, under, fresh):
    """Median over runs of time(argv_of(over)) / time(argv_of(under)), each pair in turn
    (fresh: a file that no run writes, for bench.run_once)."""
    ratios = []
    for _ in range(runs):
        base = bench.run_once(argv_of(under), None, None, fresh)[0]
        wall, _, status = bench.run_once(argv_of(over), None, None, fresh)
        if status != 0:
            raise SystemExit(f"failed with status {status}: {' '.join(argv_of(over))}")
        ratios.append(wall / base)
    return statistics.median(ratios)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("bin_dir")
    ap.add_argument("--size", type=int, default=256)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--cpu", type=int, default=None)
    ap.add_argument("--level", choices=bench.LEVELS, default=None)
    ap.add_argument("--jobs", default=None)
    ap.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else ".")
    args = ap.parse_args()
    if args.level is not None:
        if not bench.level_runs_here(args.level):
            raise SystemExit(f"this processor lacks the vector level {args.level}")
        os.environ["FILTERS_VECTOR_LEVEL"] = args.level
    bench.LAUNCHER = os.path.join(args.bin_dir, "peak_rss")
    if args.cpu is not None:
        bench.PIN = ["taskset", "-c", str(args.cpu)]

    jobs = [(name, []) for name in bench.programs(bench.ROOT) if name != "KAZE_CVT"]
    jobs = [(name, ["1", "1"] if name == "PGLN_PUT" else []) for name, _ in jobs]
    jobs += [("KAZE_CVT", [menu]) for menu in bench.menu_numbers(bench.ROOT)]
    if args.jobs:
        wanted = [w.strip() for w in args.jobs.split(",")]
        jobs = [j for j in jobs if any(" ".join([j[0], *j[1]]).startswith(w) for w in wanted)]

    a = os.path.join(args.dir, f"lf_vs_crlf.{os.getpid()}.a")
    b = os.path.join(args.dir, f"lf_vs_crlf.{os.getpid()}.b")
    fresh = os.path.join(args.dir, f"lf_vs_crlf.{os.getpid()}.none")
    make = os.path.join(bench.ROOT, "bench", "make_list.py")
    try:
        subprocess.run([sys.executable, make, a, str(args.size), "--shape", "crlf"], check=True)
        subprocess.run([sys.executable, make, b, str(args.size), "--shape", "lf"], check=True)
        where = f"processor {args.cpu}" if args.cpu is not None else "all processors"
        level = args.level or "the programs' own"
        print(f"{args.size} MiB lists, {args.runs} pairs a pass, {where}, level {level}: time on LF over time on CR LF")
        print(f"{'job':16} {'pass 1':>7} {'pass 2':>7} {'LF/CRLF':>8}")
        reading = ("dd", lambda path: ["dd", f"if={path}", "of=/dev/null", "bs=64k"])
        commands = [reading] + [(" ".join([name, *extra]),
                                 (lambda path, name=name, extra=extra:
                                  [os.path.join(args.bin_dir, name), path, "/dev/null", *extra]))
                                for name, extra in jobs]
        for label, argv_of in commands:
            first = median_ratio(argv_of, args.runs, b, a, fresh)    # A holds CR LF, B LF
            swap_in_place(a, b)
            second = median_ratio(argv_of, args.runs, a, b, fresh)   # now A holds LF
            swap_in_place(a, b)
            print(f"{label:16} {first:7.3f} {second:7.3f} {(first * second) ** 0.5:8.3f}", flush=True)
    finally:
        for path in (a, b):
            if os.path.exists(path):
                os.remove(path)


if __name__ == "__main__":
    main()
