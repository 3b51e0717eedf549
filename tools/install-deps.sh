#!/usr/bin/env bash
# Installs what building, testing and benchmarking Corvane needs on a Debian
# machine with R. Safe to run again; skips what is already there.
set -euo pipefail

debs=(r-base-dev r-cran-testthat r-cran-glmnet r-cran-quantreg r-cran-bench
      r-cran-roxygen2 r-cran-knitr r-cran-rmarkdown pandoc qpdf libgtest-dev
      libbenchmark-dev cmake clang libclang-rt-14-dev valgrind devscripts)
missing=()
for d in "${debs[@]}"; do
  dpkg -s "$d" >/dev/null 2>&1 || missing+=("$d")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "install-deps: missing Debian packages (run as root to install): ${missing[*]}" >&2
  fi
fi

# conquer (CRAN only) is needed by the benchmarks alone; bench/run.sh
# installs it when missing.
