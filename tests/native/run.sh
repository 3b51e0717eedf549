#!/usr/bin/env bash
# Native tests: the sanitizer test program (via ctest), then the bit-identity
# check of every routine's output across four builds: -O0, -O3
# -march=native, the SSE2 kernels alone and the portable scalar code.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build="$here/build"
jobs=$(nproc 2>/dev/null || echo 2)
source "$root/tools/native-recipe.sh"

mkdir -p "$build"
echo "== native: configure and build the test program"
cmake -S "$here" -B "$build/tests" -DCMAKE_BUILD_TYPE=Debug \
  >"$build/cmake.log" 2>&1 ||
  { cat "$build/cmake.log"; exit 1; }
cmake --build "$build/tests" -j "$jobs"
echo "== native: run the tests"
(cd "$build/tests" && ctest --output-on-failure -j "$jobs")

echo "== native: bit identity across optimisation levels"
mkdir -p "$build/dump"
compile() {
  local out=$1
  shift
  g++ "${native_flags[@]}" "$@" "${native_sources[@]}" "$here/driver.cpp" \
    "$here/dump.cpp" -o "$out"
}
# Four builds: no optimisation, the most aggressive one, the SSE2 kernels
# that stand in for the AVX2 ones on older processors, and the portable
# scalar code that stands in for both elsewhere.
compile "$build/dump/dump-O0" -O0 & pid0=$!
compile "$build/dump/dump-O3" -O3 -march=native & pid3=$!
compile "$build/dump/dump-sse2" -O2 -DCORVANE_NO_AVX2 & pid2=$!
compile "$build/dump/dump-scalar" -O2 -U__SSE2__ & pids=$!
status=0
wait $pid0 || status=1
wait $pid3 || status=1
wait $pid2 || status=1
wait $pids || status=1
[ $status -eq 0 ] || { echo "native: building dump failed" >&2; exit 1; }
"$build/dump/dump-O0" >"$build/dump/O0.txt"
for variant in O3 sse2 scalar; do
  "$build/dump/dump-$variant" >"$build/dump/$variant.txt"
  if ! cmp -s "$build/dump/O0.txt" "$build/dump/$variant.txt"; then
    echo "native: outputs differ between the -O0 and the $variant build:" >&2
    diff "$build/dump/O0.txt" "$build/dump/$variant.txt" | head -20 >&2
    exit 1
  fi
done
echo "native: -O0, -O3 -march=native, the SSE2 and the scalar build agree on $(grep -c '^==' "$build/dump/O0.txt") cases"
