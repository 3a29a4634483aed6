#!/usr/bin/env bash
# Builds the programs (optimised) and times them on generated address lists of every
# line shape (make_list.py --list-shapes).
#   bench/run.sh [SIZE_MB ...]        (default: 256 1024)
# For each size and each shape (BENCH_SHAPES, by default all of them, e.g.
# BENCH_SHAPES="lf postal"): every job on all the processors this shell may use
# (BENCH_ALL_CPUS=none leaves that out), against reading alone and writing alone and
# against its peers; then every job on one processor (BENCH_CPU, by default the first
# of them; BENCH_CPU=none leaves that out), once at the level the programs choose and
# once at each vector level in BENCH_LEVELS (by default every level of
# tools/names.sh levels; one the processor lacks is said and left out;
# BENCH_LEVELS=none leaves them all out). BENCH_JOBS times only some jobs
# (BENCH_JOBS="HEAD_CUT,KAZE_CVT 4"), BENCH_RUNS sets the runs of each command (7).
# After the tables, summary.py sets the ratios of every job on every shape side by
# side, one table for each size, processors and level; BENCH_RECORD=FILE keeps the
# results it reads (added to FILE). The lists go to a temporary directory, removed
# afterwards (BENCH_DIR keeps them somewhere else); the outputs to /dev/shm where
# there is one (BENCH_OUT_DIR).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(256 1024)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target $("$root/tools/names.sh" programs) peak_rss >/dev/null
dir=${BENCH_DIR:-$(mktemp -d)}
mkdir -p "$dir"
[ -n "${BENCH_DIR:-}" ] || trap 'rm -rf "$dir"' EXIT
one=${BENCH_CPU:-$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')}
shapes=${BENCH_SHAPES:-$(python3 "$here/make_list.py" --list-shapes)}
levels=${BENCH_LEVELS:-$("$root/tools/names.sh" levels | cut -d' ' -f1)}
record=${BENCH_RECORD:-$dir/results.tsv}
[ -n "${BENCH_RECORD:-}" ] || rm -f "$record"
bench() {
  python3 "$here/bench.py" "$root/build/bin" "$list" --runs "${BENCH_RUNS:-7}" --shape "$shape" \
    --record "$record" ${BENCH_JOBS:+--jobs "$BENCH_JOBS"} ${BENCH_OUT_DIR:+--out-dir "$BENCH_OUT_DIR"} "$@"
}
echo "machine: $(uname -srm), $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2- | sed 's/^ //')"
for size in "${sizes[@]}"; do
  for shape in $shapes; do
    list=$dir/$shape.csv
    python3 "$here/make_list.py" "$list" "$size" --shape "$shape"
    if [ "${BENCH_ALL_CPUS:-}" != none ]; then
      echo
      bench --peers
    fi
    if [ "$one" != none ]; then
      echo
      bench --cpu "$one"
      for level in $levels; do
        [ "$level" != none ] || break
        echo
        bench --cpu "$one" --level "$level" || echo "level $level left out"
      done
    fi
    rm -f "$list"
  done
done
echo
python3 "$here/summary.py" "$record"
