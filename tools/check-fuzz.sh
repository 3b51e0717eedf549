#!/usr/bin/env bash
# Builds the libFuzzer target tests/fuzz/fuzz_routines.cpp against the
# native test driver and host layer (clang, ASan + UBSan + libFuzzer,
# -ffp-contract=off), replays every input in tests/fuzz/regressions/, then
# fuzzes each routine for an equal share of FUZZ_SECONDS (default 60),
# starting from the committed seeds. Fails on any crash, sanitizer report, invariant failure,
# leak or timeout; a finding is saved, ready to be committed as a regression.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
total=${FUZZ_SECONDS:-60}
findings=${FUZZ_FINDINGS:-$(mktemp -d /tmp/corvane-fuzz-findings.XXXXXX)}
mkdir -p "$findings"

cxx=${FUZZ_CXX:-clang++}
command -v "$cxx" >/dev/null || { echo "check-fuzz: $cxx not found (Debian: clang, libclang-rt-14-dev)" >&2; exit 1; }
source "$top/tools/native-recipe.sh" || exit 1

# FUZZ_BUILD_DIR keeps the binary (and the logs) for replaying by hand,
# e.g. FUZZ_DUMP=1 $FUZZ_BUILD_DIR/fuzz_routines FILE prints the call as R code.
if [ -n "${FUZZ_BUILD_DIR:-}" ]; then
  work=$FUZZ_BUILD_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
"$cxx" "${native_flags[@]}" -g -O1 \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  "${native_sources[@]}" "$top/tests/native/driver.cpp" \
  "$top/tests/fuzz/fuzz_routines.cpp" \
  -o "$work/fuzz_routines" || { echo "check-fuzz: build failed" >&2; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
opts=(-timeout=20 -rss_limit_mb=2048 -max_len=2048 -print_final_stats=0)
failed=0

# Regressions decode their routine from the first byte, its id.
mapfile -t regressions < <(find "$top/tests/fuzz/regressions" -type f ! -name 'README*' 2>/dev/null | sort)
if [ ${#regressions[@]} -gt 0 ]; then
  for f in "${regressions[@]}"; do
    if "$work/fuzz_routines" "${opts[@]}" "$f" >"$work/replay.log" 2>&1 &&
      ! grep -q 'unknown routine id' "$work/replay.log"; then
      echo "check-fuzz: replay ok    $(basename "$f")"
    else
      echo "check-fuzz: replay FAILED $(basename "$f")"
      grep -E 'INVARIANT|ERROR|runtime error|SUMMARY|unknown' "$work/replay.log" | head -5
      failed=1
    fi
  done
fi

# The routines and their ids, as the target numbers them.
mapfile -t routines < <(FUZZ_LIST=1 "$work/fuzz_routines")
[ ${#routines[@]} -gt 0 ] || { echo "check-fuzz: no routines listed" >&2; exit 1; }
share=$(( total / ${#routines[@]} )); [ "$share" -ge 1 ] || share=1
for entry in "${routines[@]}"; do
  name=${entry% *}
  id=${entry#* }
  corpus=$work/corpus-$name
  mkdir -p "$corpus" "$work/art-$name"
  cp "$top"/tests/fuzz/seeds/* "$corpus"/ 2>/dev/null
  FUZZ_ROUTINE=$name "$work/fuzz_routines" "${opts[@]}" -max_total_time="$share" \
    -artifact_prefix="$work/art-$name/" "$corpus" >"$work/fuzz-$name.log" 2>&1
  status=$?
  runs=$(grep -Eo '^Done [0-9]+ runs' "$work/fuzz-$name.log" | grep -Eo '[0-9]+')
  if [ "$status" -eq 0 ]; then
    echo "check-fuzz: C_$name: ${runs:-?} inputs in ${share}s, no finding"
    continue
  fi
  failed=1
  echo "check-fuzz: C_$name: FINDING"
  grep -E 'INVARIANT|ERROR|runtime error|SUMMARY|n=' "$work/fuzz-$name.log" | head -8
  # Under FUZZ_ROUTINE the first byte was ignored; set it to the routine's
  # id, so that the saved input replays the same routine on its own.
  for a in "$work/art-$name"/*; do
    [ -f "$a" ] || continue
    out="$findings/$name-$(basename "$a")"
    { printf "\\$(printf '%03o' "$id")"; tail -c +2 "$a"; } >"$out"
    echo "check-fuzz: saved $out (commit it under tests/fuzz/regressions/)"
  done
done

rmdir "$findings" 2>/dev/null || true
if [ "$failed" -ne 0 ]; then
  [ -d "$findings" ] && echo "check-fuzz: new findings in $findings" >&2
  echo "check-fuzz FAILED" >&2
  exit 1
fi
