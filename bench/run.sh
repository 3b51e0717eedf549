#!/usr/bin/env bash
# Runs the whole benchmark suite: the native micro-benchmark of the
# coordinate passes, then the R cases side by side with the peers.
#   bash bench/run.sh [--quick]
# Results (CSV, PNG, console text) go to bench/results/. The package is
# installed into a private library first (set CORVANE_BENCH_LIB to reuse
# one).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
quick=""
min_time=0.5
if [ "${1:-}" = "--quick" ]; then
  quick="--quick"
  min_time=0.05
fi
lib=${CORVANE_BENCH_LIB:-$(mktemp -d)}
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
mkdir -p bench/results
stamp=$(date +%Y%m%d-%H%M)
# The console output is kept beside the results.
exec > >(tee "bench/results/bench-$stamp${quick:+-quick}.txt") 2>&1
# The tree the numbers belong to (a trailing + marks uncommitted changes);
# a copy of a tree outside git names it in CORVANE_COMMIT.
if [ -z "${CORVANE_COMMIT:-}" ]; then
  CORVANE_COMMIT=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
  git diff --quiet HEAD -- src R 2>/dev/null || CORVANE_COMMIT="$CORVANE_COMMIT+"
fi
export CORVANE_COMMIT
echo "== Corvane at commit $CORVANE_COMMIT"

# (the logs are committed: no machine paths in them)
echo "== installing Corvane into a private library"
bash tools/dev-install.sh "$lib"
# Debian's builds where we may install them, CRAN otherwise.
missing_pkgs() {
  Rscript -e 'cat(setdiff(c("glmnet", "quantreg", "conquer", "bench"), rownames(installed.packages())))'
}
need=$(missing_pkgs)
if [ -n "$need" ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  apt-get install -y $(for p in $need; do echo "r-cran-$p"; done) >/dev/null || true
  need=$(missing_pkgs)
fi
if [ -n "$need" ]; then
  Rscript -e 'install.packages(commandArgs(TRUE), repos = "https://cloud.r-project.org")' $need
fi

# CORVANE_BENCH_MICRO=0 leaves the micro-benchmark out.
if [ "${CORVANE_BENCH_MICRO:-1}" != 0 ]; then
  echo "== native micro-benchmark"
  bash bench/native/build.sh "$build"
  micro=bench/results/micro-$stamp${quick:+-quick}.csv
  # run from its directory, so that the log names the program, not the path
  (cd "$build" && ./corvane_micro --benchmark_min_time="$min_time" \
    --benchmark_out="$OLDPWD/$micro" --benchmark_out_format=csv)
  Rscript bench/native/summary.R "$micro"
fi

# The R cases run in three streams side by side (CORVANE_BENCH_STREAMS=1:
# one after the other); every comparison stays interleaved within its
# stream, so its ratio holds under the others' load. The streams are
# balanced by their usual length.
export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"
# conquer links OpenMP: with its default threads on a loaded machine one of
# its paths took minutes, so it gets one thread, as Corvane has
export OMP_NUM_THREADS=1
streams=("1,2,3,9,10" "8,12,13" "4,5,6,7,11")
if [ "${CORVANE_BENCH_STREAMS:-3}" = 1 ]; then streams=("1,2,3,4,5,6,7,8,9,10,11,12,13"); fi
echo "== R cases, ${#streams[@]} stream(s): ${streams[*]}"
pids=()
for k in "${!streams[@]}"; do
  Rscript bench/bench.R $quick --out bench/results --stamp "$stamp" \
    --cases "${streams[$k]}" --part "$k" >"$build/stream-$k.txt" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for k in "${!streams[@]}"; do
  echo "-- stream $k: cases ${streams[$k]}"
  cat "$build/stream-$k.txt"
done
[ "$status" = 0 ] || { echo "a stream of R cases failed" >&2; exit 1; }
Rscript bench/bench.R $quick --out bench/results --stamp "$stamp" --merge
