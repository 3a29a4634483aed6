#!/usr/bin/env python3
"""The arm64 instructions each job executes per input byte, at the neon level and at
the portable one, counted under qemu-user (where time means nothing).

    bench/guest_instructions.py [--build build-arm64] [--size-mb 4] [--jobs 4]

qemu logs each translation block once as it translates it (-d in_asm) and a line
each time it runs one (-d exec, with nochain so that no block runs into the next
unlogged); the instructions of a run are the sum, over the blocks run, of each
block's instructions. The count of a run on an empty input (start-up and exit) is
taken off, and the rest divided by the input's bytes. Every program runs on one
processor (taskset), so on the calling thread alone. The lists are made by
bench/make_list.py (crlf and lf shapes); PGLN_CUT strips PGLN_PUT's output of the
same list, with the list's own line ends. Prints a Markdown table.
"""

import argparse
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
EMULATOR = ["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"]

# Sums the instructions of the blocks run, from qemu's log on standard input: an
# "IN:" block lists a translation's instructions, one a line from its first address;
# a "Trace" line names the block run by its address, the second field of [...].
COUNT = r"""
/^IN:/ { inblock = 1; n = 0; next }
inblock && /^0x/ { if (n == 0) pc = substr($1, 3, length($1) - 3); n++; next }
inblock { if (n > 0) size[pc] = n; inblock = 0 }
/^Trace/ { split($4, f, "/"); p = f[2]; sub(/^0+/, "", p); total += size[p] }
END { printf "%d\n", total }
"""

JOBS = [("HEAD_CUT", []), ("PGLN_PUT", ["1", "1"]), ("PGLN_CUT", [])] + [
    ("KAZE_CVT", [menu]) for menu in ("1", "4", "6", "14", "17")]


def count(program, args, level, cpu):
    """The instructions one run executes, its log summed as it comes."""
    env = dict(os.environ, FILTERS_VECTOR_LEVEL=level)
    qemu = subprocess.Popen(["taskset", "-c", str(cpu), *EMULATOR, "-d", "in_asm,exec,nochain", program, *args],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    awk = subprocess.run(["awk", COUNT], stdin=qemu.stderr, capture_output=True, text=True, check=True)
    qemu.stderr.close()
    if qemu.wait() != 0:
        sys.exit(f"{' '.join([program, *args])} failed at level {level}")
    return int(awk.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-arm64"))
    parser.add_argument("--size-mb", type=int, default=4)
    parser.add_argument("--jobs", type=int, default=4, help="runs at once, each on a processor of its own")
    parser.add_argument("--cpus", default=None, help="processors to run on, comma-separated (default: 0..jobs-1)")
    args = parser.parse_args()
    bin_dir = os.path.join(args.build, "bin")
    cpus = [int(c) for c in args.cpus.split(",")] if args.cpus else list(range(args.jobs))
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as tmp:
        empty = os.path.join(tmp, "empty")
        open(empty, "wb").close()
        lists = {}
        for shape in ("crlf", "lf"):
            path = os.path.join(tmp, f"{shape}.csv")
            subprocess.run([sys.executable, os.path.join(HERE, "make_list.py"), path, str(args.size_mb), "--shape", shape],
                           check=True)
            numbered = os.path.join(tmp, f"{shape}.numbered")
            subprocess.run([*EMULATOR, os.path.join(bin_dir, "PGLN_PUT"), path, numbered, "1", "1"], check=True)
            if shape == "lf":
                with open(numbered, "rb") as f:
                    data = f.read().replace(b"\r\n", b"\n")
                with open(numbered, "wb") as f:
                    f.write(data)
            lists[shape] = (path, numbered)
        runs = []  # (job, shape, level, input)
        for program, extra in JOBS:
            for level in ("portable", "neon"):
                runs.append(((program, tuple(extra)), None, level, empty))
                for shape, (path, numbered) in lists.items():
                    runs.append(((program, tuple(extra)), shape, level, numbered if program == "PGLN_CUT" else path))
        free = list(cpus)

        def run(item):
            (program, extra), _, level, source = item
            cpu = free.pop()
            out = os.path.join(tmp, f"out.{cpu}")
            try:
                return count(os.path.join(bin_dir, program), [source, out, *extra], level, cpu)
            finally:
                if os.path.exists(out):
                    os.remove(out)
                free.append(cpu)

        with ThreadPoolExecutor(max_workers=len(cpus)) as pool:
            counts = list(pool.map(run, runs))
        found = {(job, shape, level): n for (job, shape, level, _), n in zip(runs, counts)}
        sizes = {shape: os.path.getsize(path) for shape, (path, _) in lists.items()}
        sizes_cut = {shape: os.path.getsize(numbered) for shape, (_, numbered) in lists.items()}
    print(f"arm64 instructions per input byte, {args.size_mb} MiB lists, one processor, under qemu-user")
    print()
    print("| job | shape | portable | neon | portable / neon |")
    print("|---|---|---|---|---|")
    for program, extra in JOBS:
        job = (program, tuple(extra))
        for shape in lists:
            size = sizes_cut[shape] if program == "PGLN_CUT" else sizes[shape]
            per_byte = {level: (found[(job, shape, level)] - found[(job, None, level)]) / size
                        for level in ("portable", "neon")}
            print(f"| {' '.join([program, *extra])} | {shape} | {per_byte['portable']:.2f} | {per_byte['neon']:.2f} | "
                  f"{per_byte['portable'] / per_byte['neon']:.1f} |")


if __name__ == "__main__":
    main()
