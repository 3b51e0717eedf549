#!/usr/bin/env bash
# R CMD build, then R CMD check --as-cran --no-manual on the tarball, in a
# temporary directory. Fails on any ERROR or WARNING and prints the NOTEs.
# The test suite is skipped here because test-all.sh has just run it; set
# RCMDCHECK_TESTS=1 to run it inside the check as well.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$top/tools/copy-tree.sh" "$work/src"
pkg=$(sed -n 's/^Package: *//p' "$top/DESCRIPTION")

cd "$work" || exit 1
if ! R CMD build --no-manual src >build.log 2>&1; then
  cat build.log
  echo "check-rcmdcheck: R CMD build failed" >&2
  exit 1
fi
tarball=$(ls "$pkg"_*.tar.gz | head -1)

# --as-cran checks configure and cleanup with checkbashisms and warns
# when it is missing.
command -v checkbashisms >/dev/null ||
  echo "check-rcmdcheck: checkbashisms not found (Debian: devscripts); expect a WARNING" >&2

extra=()
[ "${RCMDCHECK_TESTS:-0}" = 1 ] || extra+=(--no-tests)
export _R_CHECK_CRAN_INCOMING_REMOTE_=FALSE _R_CHECK_CRAN_INCOMING_=FALSE
export _R_CHECK_FORCE_SUGGESTS_=${_R_CHECK_FORCE_SUGGESTS_:-FALSE}
# Offline, --as-cran still asks a time server for the timestamp check and
# notes "unable to verify current time"; that NOTE is expected here.
R CMD check --as-cran --no-manual "${extra[@]}" "$tarball" >check.out 2>&1
status=$?
log=$pkg.Rcheck/00check.log
[ -f "$log" ] || { cat check.out; echo "check-rcmdcheck: no check log" >&2; exit 1; }

# Each finding starts with "* checking ... NOTE|WARNING|ERROR" (the verdict
# on a line of its own when the header is long) and runs up to the next
# "* " line.
awk '
  /^\* / { show = ($0 ~ /(NOTE|WARNING|ERROR)$/); head = $0; next_line = 1; if (show) print; next }
  next_line && /^ (NOTE|WARNING|ERROR)$/ { show = 1; print head }
  { next_line = 0 }
  show { print }
' "$log"
echo "check-rcmdcheck: $(grep '^Status:' "$log")"
if [ "$status" -ne 0 ] || grep -Eq '^Status:.*(ERROR|WARNING)' "$log"; then
  echo "check-rcmdcheck FAILED" >&2
  exit 1
fi
