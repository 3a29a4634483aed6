#!/usr/bin/env bash
# Builds the programs (optimised) and times them on a generated address list.
#   bench/run.sh [SIZE_MB]        (default 256)
# The list and the outputs go to a temporary directory, removed afterwards; set
# BENCH_DIR to keep them somewhere else. BENCH_RUNS sets the runs of each command (5),
# BENCH_CPU=N runs every command on processor N alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
size=${1:-256}
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target KAZE_CVT PGLN_PUT PGLN_CUT HEAD_CUT peak_rss >/dev/null
dir=${BENCH_DIR:-$(mktemp -d)}
[ -n "${BENCH_DIR:-}" ] || trap 'rm -rf "$dir"' EXIT
python3 "$here/make_list.py" "$dir/list.csv" "$size"
echo "machine: $(uname -srm), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2- | sed 's/^ //')"
python3 "$here/bench.py" "$root/build/bin" "$dir/list.csv" --runs "${BENCH_RUNS:-5}" ${BENCH_CPU:+--cpu "$BENCH_CPU"}
