#!/usr/bin/env bash
# Runs every test of Corvane: the R test suite against the installed package
# and the native test program. Installs what is missing first.
set -uo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh || exit 1

passed=0
failed=0
stage() {
  local name=$1
  shift
  echo "==== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "==== $name FAILED"
  fi
}

install_package() {
  local log
  log=$(mktemp)
  R CMD INSTALL . >"$log" 2>&1 || { cat "$log"; rm -f "$log"; return 1; }
  rm -f "$log"
}
stage "install" install_package
stage "R tests" bash -c 'cd tests && Rscript testthat.R'
[ -f tests/native/run.sh ] && stage "native tests" bash tests/native/run.sh
for extra in tools/check-*.sh; do
  [ -f "$extra" ] && stage "$(basename "$extra" .sh)" bash "$extra"
done

echo "test-all: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
