#!/usr/bin/env bash
# The paths of small well-known data sets converge at the defaults of every
# loss, alpha and tau (tests/convergence/): about a hundred fits, a stage of
# their own so that the R test suite stays quick.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
lib=$(mktemp -d)
trap 'rm -rf "$lib"' EXIT
bash "$top/tools/dev-install.sh" "$lib" || { echo "check-convergence: install failed" >&2; exit 1; }
cd "$top/tests/convergence" &&
  NOT_CRAN=true R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript -e '
    res <- as.data.frame(testthat::test_dir(".", package = "Corvane", load_package = "installed",
                                            reporter = "summary", stop_on_failure = FALSE))
    if (sum(res$failed) > 0 || any(res$error)) quit(status = 1)'
