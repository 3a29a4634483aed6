#!/usr/bin/env bash
# The newest C library version that any of the given programs asks for, from the
# versions of the functions it binds (objdump -T), or nothing for programs that bind
# none, as static ones. OBJDUMP names another objdump, for a cross build's programs.
#   tests/packages/glibc_needed.sh PROGRAM...      e.g. 2.34
set -euo pipefail
objdump=${OBJDUMP:-objdump}
for program in "$@"; do
  "$objdump" -T "$program" >/dev/null || { echo "$program: objdump cannot read it" >&2; exit 1; }
done
"$objdump" -T "$@" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/^GLIBC_//' | sort -uV | tail -n 1 || true
