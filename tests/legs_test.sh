#!/usr/bin/env bash
# The leg machinery of tests/run_all.sh (tests/legs.sh), with legs that pass and fail at
# once: a failed leg stops at its first failed command and the legs after it run; a
# leg whose leg before it failed or did not run is not run and says which; the summary
# names every leg in order; the status is 1 after a failed leg, 0 when every leg that
# ran passed, and a failure outside any leg keeps its own status.
#   tests/legs_test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# Runs a suite script made of the lines given after the sourcing of legs.sh; compares
# its status and the summary it ends with, the seconds each leg took left out.
check() {
  local what=$1 want_status=$2 want_summary=$3 body=$4
  {
    echo 'set -euo pipefail'
    echo "source '$here/legs.sh'"
    echo 'trap report EXIT'
    echo "cd '$scratch'"
    printf '%s\n' "$body"
  } > "$scratch/suite.sh"
  local status=0
  bash "$scratch/suite.sh" > "$scratch/out.txt" 2>&1 || status=$?
  local got
  got=$(sed -n '/^== summary of the test legs$/,$p' "$scratch/out.txt" | sed -E 's/\([0-9]+ s/(N s/')
  if [ "$status" != "$want_status" ] || [ "$got" != "$want_summary" ]; then
    echo "FAILED: $what: status $status, wanted $want_status; the output:"
    cat "$scratch/out.txt"
    echo "-- the summary wanted:"
    echo "$want_summary"
    failures=$((failures + 1))
  fi
}

check "a failed leg hides none after it" 1 '== summary of the test legs
passed     first (N s)
FAILED     second (N s, status 1)
passed     third (N s)
not run    fourth: the leg it builds on failed: second
not run    fifth: the leg it builds on did not run: sixth
passed     seventh (N s)
not run    eighth: its tool is not installed
a leg failed: see its output above, after the line "== NAME"
legs: 3 passed, 1 failed, 3 not run' '
second() { false; touch after-the-failure; }
third() { touch third-ran; }
leg first true
leg second second
leg third third
if reason=$(unmet second) && [ -n "$reason" ]; then not_run fourth "$reason"; else leg fourth true; fi
if reason=$(unmet first sixth) && [ -n "$reason" ]; then not_run fifth "$reason"; else leg fifth true; fi
if reason=$(unmet first third) && [ -n "$reason" ]; then not_run seventh "$reason"; else leg seventh true; fi
not_run eighth "its tool is not installed"'
[ ! -e "$scratch/after-the-failure" ] || { echo "FAILED: the failed leg went on after its failed command"; failures=$((failures + 1)); }
[ -e "$scratch/third-ran" ] || { echo "FAILED: the leg after the failed one did not run"; failures=$((failures + 1)); }
rm -f "$scratch"/after-the-failure "$scratch"/third-ran

check "a leg's own status is named" 1 '== summary of the test legs
FAILED     only (N s, status 3)
a leg failed: see its output above, after the line "== NAME"
legs: 0 passed, 1 failed, 0 not run' '
leg only sh -c "exit 3"'

check "legs not run fail nothing" 0 '== summary of the test legs
passed     first (N s)
not run    second: its tool is not installed
legs: 1 passed, 0 failed, 1 not run' '
leg first true
not_run second "its tool is not installed"'

check "a failure outside the legs keeps its status" 4 '== summary of the test legs
passed     first (N s)
legs: 1 passed, 0 failed, 0 not run' '
leg first true
exit 4'

[ "$failures" -eq 0 ] || exit 1
echo "legs: 4 suites of fake legs summed up as they ran"
