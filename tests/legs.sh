# The legs of the test suite (tests/run_all.sh, sourced): each run in a shell of its
# own, counted, and named in a summary on the way out, passed, failed, or not run and
# why. The script that sources this sets `trap report EXIT`.
summary=()
current=""
ticker=""
passed=0
failed=0
not_run=0
declare -A outcome=()
# On the way out the summary of every leg, and status 1 when any leg failed; also when
# the script is stopped in a leg, which is then named as stopped.
report() {
  local status=$?
  # A shell forked from this one (a leg's, the ticker) may run the trap as it ends, when
  # a signal catches it before it has set traps of its own: the summary is this shell's.
  [ "$BASHPID" = "$$" ] || return "$status"
  [ -n "$ticker" ] && kill "$ticker" 2>/dev/null
  if [ -n "$current" ]; then
    summary+=("STOPPED    $current")
    failed=$((failed + 1))
  fi
  echo
  echo "== summary of the test legs"
  printf '%s\n' "${summary[@]}"
  [ "$failed" -eq 0 ] || echo "a leg failed: see its output above, after the line \"== NAME\""
  echo "legs: $passed passed, $failed failed, $not_run not run"
  [ "$failed" -eq 0 ] || exit 1
  exit "$status"
}
# Runs one leg, with a word every minute while it runs, so that a long leg (the
# ThreadSanitizer build runs single tests for a minute) shows that it is alive. The
# leg runs in a shell of its own that stops at its first failed command; a failed leg
# is counted and named, and the legs after it run all the same.
leg() {
  local name=$1
  shift
  current=$name
  echo "== $name"
  local start=$SECONDS
  (
    # Its own sleep goes with it when the leg is done.
    trap 'kill "$nap" 2>/dev/null; exit 0' TERM
    while :; do
      sleep 60 &
      nap=$!
      wait "$nap"
      echo "   ... $name still running ($((SECONDS - start)) s)"
    done
  ) &
  ticker=$!
  # Not in an `if` or after `||`: there bash would ignore `set -e` inside the leg.
  local status
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  kill "$ticker" 2>/dev/null || true
  wait "$ticker" 2>/dev/null || true
  ticker=""
  local took=$((SECONDS - start))
  if [ "$status" -eq 0 ]; then
    summary+=("passed     $name ($took s)")
    passed=$((passed + 1))
    outcome[$name]=passed
  else
    summary+=("FAILED     $name ($took s, status $status)")
    failed=$((failed + 1))
    outcome[$name]=failed
    echo "== $name FAILED (status $status); the legs after it run all the same"
  fi
  current=""
}
not_run() {
  summary+=("not run    $1: $2")
  not_run=$((not_run + 1))
  echo "== $1 not run: $2"
}
# Why a leg cannot run, when a leg that makes what it uses did not pass; else nothing.
unmet() {
  local needed
  for needed in "$@"; do
    case "${outcome[$needed]:-}" in
      passed) ;;
      failed) echo "the leg it builds on failed: $needed"; return ;;
      *) echo "the leg it builds on did not run: $needed"; return ;;
    esac
  done
}
