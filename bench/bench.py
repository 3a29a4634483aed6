#!/usr/bin/env python3
"""Time the filters of programs.txt against reading alone, writing alone, and the peers that do the same job.

    bench.py BIN_DIR LIST [--runs N] [--cpu N] [--level LEVEL] [--out-dir DIR] [--peers]
             [--shape NAME] [--jobs NAME,...] [--record FILE]

Every job runs twice over: into /dev/null, against `dd if=LIST of=/dev/null bs=64k`
(reading alone: the output costs nothing, so what is left is the job's own work), and
into a new file in DIR (by default /dev/shm, a file system in memory), against
`dd if=/dev/zero` writing a new file of the job's output size there (writing alone:
a job cannot beat the copy of what it writes). Each run of a job comes right after a
run of its yardstick, and the ratio is taken pair by pair, so that it holds on a
machine whose speed drifts; the table gives the median time of the job, the median of
the ratios (`x read`, `x write`), the ratio to the fastest peer for the same job
(writing into a file in DIR too), and the largest peak resident memory of the runs.
With --cpu, every command runs on that one processor alone (taskset). With --level,
the conversions run at that vector level (FILTERS_VECTOR_LEVEL, docs/testing.md); a
level the processor lacks is refused here, since the programs would take the best
one they have instead. Peers are timed
only with --peers; one that is not installed is reported as missing, and nothing is
installed. `out/in` is the size of what the job writes over the size of its input:
where it is 1.8 or more (PGLN_PUT on a list of postal codes doubles it), writing the
output, not reading the input, bounds the job, and `x write` is the ratio to read.
--shape names the list's shape (make_list.py) in the heading; --jobs times only the
jobs whose names start with one of the names given (`HEAD_CUT,KAZE_CVT 4`); --record
adds a line for each job to FILE, tab-separated (the heading's shape, processors and
level, the job, x read, x write, out/in), which summary.py reads.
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


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def level_flags():
    """The vector levels of filter/kernels/vector_level.h, narrowest first, and the processor
    flags each needs, as tools/names.sh lists them."""
    listed = subprocess.run(["bash", os.path.join(ROOT, "tools", "names.sh"), "levels"], capture_output=True,
                            text=True, check=True).stdout
    return {words[0]: words[1:] for words in (line.split() for line in listed.splitlines()) if words}


LEVEL_FLAGS = level_flags()
LEVELS = list(LEVEL_FLAGS)


def best_level_here():
    """The widest level this processor has, the one the programs choose by themselves."""
    return [level for level in LEVELS if level_runs_here(level)][-1]


def level_runs_here(level):
    """Whether the processor reports every flag the level needs (Linux, /proc/cpuinfo)."""
    if not LEVEL_FLAGS[level]:
        return True
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            # x86-64 says "flags", arm64 "Features".
            flags = next((line.split(":", 1)[1].split() for line in f if line.startswith(("flags", "Features"))),
                         [])
    except OSError:
        return False
    return all(flag in flags for flag in LEVEL_FLAGS[level])


LAUNCHER = None  # bench/peak_rss, set in main
PIN = []  # taskset -c N, with --cpu


def programs(root):
    """The programs as programs.txt lists them, the one list of them."""
    with open(os.path.join(root, "programs.txt"), encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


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
    # The programs' messages are Shift-JIS: read as text, they must not stop the run.
    result = subprocess.run(launch + argv, capture_output=True, text=True, errors="replace", check=True,
                            env=dict(os.environ, LC_ALL="C"))
    wall, rss, status = result.stdout.split()
    return float(wall), int(rss), int(status)


def measure(argv, runs, fresh, stdin_path=None, stdout_path=None, yardstick=None):
    """Median wall time and peak RSS of argv, and, given a yardstick run just before
    each of its runs, the median of the ratios of the pairs. `fresh` is removed before
    every run, so that each writes a new file."""
    walls, ratios, peak = [], [], 0
    for _ in range(runs):
        if yardstick:
            base = run_once(yardstick, None, None, fresh)[0]
        wall, rss, status = run_once(argv, stdin_path, stdout_path, fresh)
        if status != 0:
            raise SystemExit(f"failed with status {status}: {' '.join(argv)}")
        walls.append(wall)
        if yardstick:
            ratios.append(wall / base)
        peak = max(peak, rss)
    return statistics.median(walls), peak, (statistics.median(ratios) if ratios else None)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("bin_dir")
    ap.add_argument("list")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cpu", type=int, default=None)
    ap.add_argument("--out-dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    ap.add_argument("--level", choices=LEVELS, default=None)
    ap.add_argument("--peers", action="store_true")
    ap.add_argument("--shape", default=None)
    ap.add_argument("--jobs", default=None)
    ap.add_argument("--record", default=None)
    args = ap.parse_args()
    if args.level is not None:
        if not level_runs_here(args.level):
            raise SystemExit(f"this processor lacks the vector level {args.level}")
        os.environ["FILTERS_VECTOR_LEVEL"] = args.level
    global LAUNCHER, PIN
    LAUNCHER = os.path.join(args.bin_dir, "peak_rss")
    if args.cpu is not None:
        PIN = ["taskset", "-c", str(args.cpu)]
    root = ROOT
    src = os.path.abspath(args.list)
    work = os.path.dirname(src)
    out_dir = args.out_dir or work
    os.makedirs(out_dir, exist_ok=True)
    out = os.path.join(out_dir, f"bench.{os.getpid()}.out")
    numbered = os.path.join(work, "bench.numbered")
    size_mb = os.path.getsize(src) / (1024 * 1024)
    tool = lambda name: os.path.join(args.bin_dir, name)

    def have(cmd):
        return shutil.which(cmd) is not None

    # What each program is timed with, where it is not its plain run over the list:
    # {program: [(arguments after the input and the output, its input, peers:
    # [(peer name, argv, command)])]}. Every program of programs.txt is timed; one
    # that is not here runs once over the list with no arguments and no peers.
    menu_peers = {
        "14": [("nkf -Ss -Z1", ["nkf", "-Ss", "-Z1"], "nkf")],
        "4": [("nkf -Ss -X", ["nkf", "-Ss", "-X"], "nkf")],
        "17": [("tr A-Z a-z", ["tr", "A-Z", "a-z"], "tr")],
        "18": [("tr a-z A-Z", ["tr", "a-z", "A-Z"], "tr")],
    }
    special = {
        "HEAD_CUT": [([], src, [
            ("tail -n +2", ["tail", "-n", "+2"], "tail"),
            ("sed", ["sed", *SED_DROP_FIRST], "sed")])],
        "PGLN_PUT": [(["1", "1"], src, [
            ("mawk", ["mawk", AWK_NUMBER], "mawk"),
            ("gawk", ["gawk", AWK_NUMBER], "gawk")])],
        "PGLN_CUT": [([], numbered, [
            ("mawk", ["mawk", AWK_STRIP], "mawk"),
            ("gawk", ["gawk", AWK_STRIP], "gawk")])],
        "KAZE_CVT": [([menu], src, menu_peers.get(menu, [])) for menu in menu_numbers(root)],
    }
    jobs = []
    for program in programs(root):
        for extra, input_path, peers in special.get(program, [([], src, [])]):
            jobs.append((" ".join([program, *extra]), tool(program), extra, input_path, peers))
    if args.jobs:
        wanted = [w.strip() for w in args.jobs.split(",") if w.strip()]
        # "KAZE_CVT 1" is menu 1 alone, not 1 and 11 to 18.
        jobs = [job for job in jobs if any(job[0] == w or job[0].startswith(w + " ") for w in wanted)]
    # The numbered list that PGLN_CUT and its peers strip.
    if any(input_path == numbered for _, _, _, input_path, _ in jobs):
        subprocess.run([tool("PGLN_PUT"), src, numbered, "1", "1"], check=True)

    processors = f"processor {args.cpu}" if args.cpu is not None else "all processors"
    level = args.level or f"{best_level_here()} (the programs' own)"
    shape = f"shape {args.shape}: " if args.shape else ""
    print(f"{shape}{os.path.basename(src)} ({size_mb:.1f} MiB), {args.runs} runs each, {processors}, "
          f"vector level {level}; new output files in {out_dir}")
    print("null s, x read: into /dev/null, against dd of the list to /dev/null; file s, x write: into a new file,")
    print("against dd of zeros into a new file of the output's size; each ratio the median of its pairs;")
    print("out/in: the output's size over the input's")
    print(f"{'command':<16} {'null s':>7} {'MiB/s':>6} {'x read':>6} {'file s':>7} {'x write':>7} {'out/in':>6} "
          f"{'fastest peer':>13} {'peer s':>7} {'x peer':>6} {'peak RSS':>9}")
    for name, program, extra, input_path, peers in jobs:
        read_alone = ["dd", f"if={input_path}", "of=/dev/null", "bs=64k", "status=none"]
        null_t, null_rss, x_read = measure([program, input_path, "/dev/null", *extra], args.runs, out,
                                           yardstick=read_alone)
        # One run first, to learn the size of what the job writes.
        to_file = [program, input_path, out, *extra]
        run_once(to_file, None, None, out)
        written = os.path.getsize(out)
        growth = written / os.path.getsize(input_path)
        write_alone = ["dd", "if=/dev/zero", f"of={out}", "bs=64k", "iflag=count_bytes", f"count={written}",
                       "status=none"]
        file_t, file_rss, x_write = measure(to_file, args.runs, out, yardstick=write_alone)
        best = None
        missing = []
        for peer_name, peer_argv, cmd in (peers if args.peers else []):
            if not have(cmd):
                missing.append(peer_name)
                continue
            pt, _, _ = measure(peer_argv, args.runs, out, input_path, out)
            if best is None or pt < best[1]:
                best = (peer_name, pt)
        peer = best[0] if best else ("-" if not args.peers else "none" if not peers else "missing")
        peer_s = f"{best[1]:7.3f}" if best else "      -"
        x_peer = f"{file_t / best[1]:6.2f}" if best else "     -"
        print(f"{name:<16} {null_t:7.3f} {size_mb / null_t:6.0f} {x_read:6.2f} {file_t:7.3f} {x_write:7.2f} "
              f"{growth:6.2f} {peer:>13} {peer_s} {x_peer} {max(null_rss, file_rss) / 1024:7.1f}MiB", flush=True)
        if args.record:
            with open(args.record, "a", encoding="utf-8") as f:
                print(args.shape or os.path.basename(src), f"{size_mb:.0f} MiB, {processors}, level {args.level or best_level_here() + ' (own)'}",
                      name, f"{x_read:.2f}", f"{x_write:.2f}", f"{growth:.2f}", sep="\t", file=f)
        for m in missing:
            print(f"{'':<16} peer missing: {m}")
    for f in (out, numbered):
        if os.path.exists(f):
            os.remove(f)


if __name__ == "__main__":
    sys.exit(main())
