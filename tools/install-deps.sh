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
updated=no
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    updated=yes
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "install-deps: missing Debian packages (run as root to install): ${missing[*]}" >&2
  fi
fi

# The aarch64 check (tools/check-aarch64.sh) cross-builds the native dump
# and runs it under emulation, on x86-64 hosts. Where these packages cannot
# be had it says so and skips itself, so failing to install them stops
# nothing else.
cross=(g++-aarch64-linux-gnu qemu-user-static)
missing=()
for d in "${cross[@]}"; do
  dpkg -s "$d" >/dev/null 2>&1 || missing+=("$d")
done
if [ ${#missing[@]} -gt 0 ] && [ "$(uname -m)" = x86_64 ]; then
  if [ "$(id -u)" = 0 ]; then
    { [ $updated = yes ] || apt-get update -qq; } &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null ||
      echo "install-deps: could not install ${missing[*]}; the aarch64 check will be skipped" >&2
  else
    echo "install-deps: not installed (run as root to install): ${missing[*]}; the aarch64 check will be skipped" >&2
  fi
fi

# conquer (CRAN only) is needed by the benchmarks alone; bench/run.sh
# installs it when missing.
