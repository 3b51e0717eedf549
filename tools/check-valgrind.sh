#!/usr/bin/env bash
# Runs tests/valgrind/subset.R (every routine, every flag) under valgrind and
# fails on invalid reads or writes, uses of uninitialised values, bad frees
# or definitely lost blocks whose stack passes through the package. R's own
# reports (and "possibly lost" blocks) are listed but do not fail the check.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
command -v valgrind >/dev/null || { echo "check-valgrind: valgrind not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$top/tools/dev-install.sh" "$work/lib" || exit 1

log=$work/valgrind.log
R_LIBS="$work/lib" R --vanilla --quiet -d "valgrind --error-exitcode=1 \
  --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
  --track-origins=yes --num-callers=40 --log-file=$log" \
  -f "$top/tests/valgrind/subset.R" >"$work/out.txt" 2>&1
status=$?
if ! grep -q '^subset: OK' "$work/out.txt"; then
  cat "$work/out.txt"
  echo "check-valgrind: the subset script did not finish (status $status)" >&2
  exit 1
fi
grep '^subset:' "$work/out.txt"

# Split the log into records (separated by an empty "==pid==" line) and keep
# the error records with a frame in the package: its shared object, or one
# of its source files when the frames carry debug information.
srcs=$(cd "$top/src" && find . -name '*.cpp' -o -name '*.h' | sed 's|.*/||; s/\./\\./g' | paste -sd'|')
awk -v mine_re="(Corvane\\.so|[( ](${srcs}):[0-9]+\\))" '
  /^==[0-9]+== *$/ { if (rec != "") flush(); next }
  { sub(/^==[0-9]+== /, ""); rec = rec $0 "\n" }
  END { if (rec != "") flush() }
  function flush() {
    if (rec ~ /(Invalid (read|write|free)|uninitialised|Mismatched free|definitely lost in loss record|Source and destination overlap|Argument .* of function)/) {
      if (rec ~ mine_re) { mine++; printf "%s\n", rec > "/dev/stderr" }
      else others++
    }
    rec = ""
  }
  END { printf "check-valgrind: %d report(s) in the package, %d elsewhere (ignored)\n", mine, others
        exit mine > 0 }
' "$log"
found=$?
grep -E 'ERROR SUMMARY|definitely lost:|possibly lost:' "$log" | sed 's/^==[0-9]*== /  /'
[ "$found" -eq 0 ] || { echo "check-valgrind FAILED" >&2; exit 1; }
