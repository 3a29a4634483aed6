#!/usr/bin/env bash
# Builds the programs (optimised) and times them on generated address lists.
#   bench/run.sh [SIZE_MB ...]        (default: 256 1024)
# For each size: every job on all the processors this shell may use, against reading
# alone and writing alone and against its peers; then every job on one processor
# (BENCH_CPU, by default the first of them; BENCH_CPU=none leaves that out), once at
# the level the programs choose and once at each vector level in BENCH_LEVELS (by
# default every level this processor has; BENCH_LEVELS=none leaves those out). The
# lists go to a temporary directory, removed afterwards (BENCH_DIR keeps them
# somewhere else); the outputs to /dev/shm where there is one (BENCH_OUT_DIR).
# BENCH_RUNS sets the runs of each command (7).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(256 1024)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target $("$root/tools/names.sh" programs) peak_rss >/dev/null
dir=${BENCH_DIR:-$(mktemp -d)}
[ -n "${BENCH_DIR:-}" ] || trap 'rm -rf "$dir"' EXIT
one=${BENCH_CPU:-$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')}
echo "machine: $(uname -srm), $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2- | sed 's/^ //')"
for size in "${sizes[@]}"; do
  python3 "$here/make_list.py" "$dir/list.csv" "$size"
  echo
  python3 "$here/bench.py" "$root/build/bin" "$dir/list.csv" --runs "${BENCH_RUNS:-7}" --peers \
    ${BENCH_OUT_DIR:+--out-dir "$BENCH_OUT_DIR"}
  if [ "$one" != none ]; then
    echo
    python3 "$here/bench.py" "$root/build/bin" "$dir/list.csv" --runs "${BENCH_RUNS:-7}" --cpu "$one" \
      ${BENCH_OUT_DIR:+--out-dir "$BENCH_OUT_DIR"}
    for level in ${BENCH_LEVELS:-portable sse2 avx2 avx512}; do
      [ "$level" != none ] || break
      echo
      python3 "$here/bench.py" "$root/build/bin" "$dir/list.csv" --runs "${BENCH_RUNS:-7}" --cpu "$one" \
        --level "$level" ${BENCH_OUT_DIR:+--out-dir "$BENCH_OUT_DIR"} || echo "level $level left out"
    done
  fi
  rm -f "$dir/list.csv"
done
