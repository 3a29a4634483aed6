#!/usr/bin/env bash
# Builds the programs (optimised, and the static build) and times the batch case, one
# call per file over many small lists, against dd and cp over the same files.
#   bench/batch.sh [FILES]        (default 1000 files of 1, 20 and 200 KB each)
# BENCH_PAIRS sets the pairs of runs (5).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target $("$root/tools/names.sh" programs) >/dev/null
(cd "$root" && cmake --preset static >/dev/null && cmake --build --preset static >/dev/null)
echo "machine: $(uname -srm), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2- | sed 's/^ //')"
python3 "$here/batch.py" "$root/build/bin" --static "$root/build-static/bin" --files "${1:-1000}" --pairs "${BENCH_PAIRS:-5}"
