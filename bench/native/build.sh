#!/usr/bin/env bash
# Builds the coordinate-pass micro-benchmark with the flags R builds the
# package with (-O2, no FMA contraction), against the native host layer.
#   bash bench/native/build.sh BUILD_DIR   ->   BUILD_DIR/corvane_micro
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$top/bench/native/build}
mkdir -p "$out"
rinc=$(Rscript -e 'cat(R.home("include"))')
host=$top/tests/native/host
[ -f "$host/r_host.cpp" ] || { echo "build: $host/r_host.cpp missing" >&2; exit 1; }
mapfile -t srcs < <(find "$top/src" -name '*.cpp' ! -name registration.cpp | sort)
${CXX:-g++} -std=c++17 -g -O2 -ffp-contract=off -I"$top/src" -I"$host" -I"$rinc" \
  "$top/bench/native/micro.cpp" "${srcs[@]}" "$host/r_host.cpp" \
  -lbenchmark -lpthread -o "$out/corvane_micro"
