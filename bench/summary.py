#!/usr/bin/env python3
"""Print the results that bench.py --record wrote as one table for each heading.

    summary.py RECORD

A heading is a size, the processors and a vector level; its table has a row for
every job and a column for every shape of list, in the order they were timed. A
cell is the job's time over reading its input alone (`x read`), the median of the
pairs; where the job writes nearly twice what it reads or more (out/in 1.8 or
more: PGLN_PUT on postal codes), the ratio to writing its output alone follows,
marked `w`, and is the one that counts. The last rows are each shape's worst job
and its ratio.
"""
import sys


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: summary.py RECORD")
    tables = {}
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            shape, heading, job, x_read, x_write, growth = line.rstrip("\n").split("\t")
            tables.setdefault(heading, {}).setdefault(job, {})[shape] = (float(x_read), float(x_write),
                                                                        float(growth))
    for heading, rows in tables.items():
        shapes = list(dict.fromkeys(shape for row in rows.values() for shape in row))
        cells = {}
        worst = {}
        for job, row in rows.items():
            for shape, (x_read, x_write, growth) in row.items():
                larger = growth >= 1.8
                cells[job, shape] = f"{x_read:.2f}" + (f" w{x_write:.2f}" if larger else "")
                bound = x_write if larger else x_read
                if shape not in worst or bound > worst[shape][0]:
                    worst[shape] = (bound, job)
        short = {s: worst[s][1].replace("KAZE_CVT ", "menu ").replace(" 1 1", "") for s in shapes}
        width = max(len(c) for c in list(cells.values()) + shapes + list(short.values())) + 2
        name = max(len(job) for job in rows) + 2
        print(f"{heading}: each job's time over reading alone (w: over writing alone)")
        print("job".ljust(name) + "".join(s.rjust(width) for s in shapes))
        for job, row in rows.items():
            print(job.ljust(name) + "".join(cells.get((job, s), "-").rjust(width) for s in shapes))
        print("worst".ljust(name) + "".join(f"{worst[s][0]:.2f}".rjust(width) for s in shapes))
        print("".ljust(name) + "".join(short[s].rjust(width) for s in shapes))
        print()


if __name__ == "__main__":
    main()
