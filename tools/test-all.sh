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

# A private library, built from a copy of the tree: nothing is compiled in
# src/ and the user's library is left alone. Later stages inherit R_LIBS.
lib=${CORVANE_TEST_LIB:-$(mktemp -d)/lib}
export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"
install_package() { bash tools/dev-install.sh "$lib"; }
stage "install" install_package
if [ "$failed" -ne 0 ]; then
  echo "test-all: $passed passed, $failed failed"
  exit 1
fi
stage "R tests" bash -c 'cd tests && NOT_CRAN=true Rscript testthat.R'
[ -f tests/native/run.sh ] && stage "native tests" bash tests/native/run.sh
for extra in tools/check-*.sh; do
  [ -f "$extra" ] && stage "$(basename "$extra" .sh)" bash "$extra"
done

echo "test-all: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
