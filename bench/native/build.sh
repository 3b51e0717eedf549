#!/usr/bin/env bash
# Builds the coordinate-pass micro-benchmark with the flags R builds the
# package with (-O2, no FMA contraction), against the native host layer.
#   bash bench/native/build.sh BUILD_DIR   ->   BUILD_DIR/corvane_micro
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$top/bench/native/build}
mkdir -p "$out"
source "$top/tools/native-recipe.sh"
${CXX:-g++} "${native_flags[@]}" -g -O2 "$top/bench/native/micro.cpp" \
  "${native_sources[@]}" -lbenchmark -lpthread -o "$out/corvane_micro"
