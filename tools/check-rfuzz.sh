#!/usr/bin/env bash
# Fuzzes the R interface (tests/rfuzz/rfuzz.R) for RFUZZ_SECONDS (default
# 60) from RFUZZ_SEED (default 1, so that a CI run is repeatable), after replaying
# every finding in tests/rfuzz/findings/. New findings go to RFUZZ_FINDINGS
# (default: a temporary directory); commit them to tests/rfuzz/findings/ to
# keep them as regressions once fixed.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${RFUZZ_SECONDS:-60}
seed=${RFUZZ_SEED:-1}
findings=${RFUZZ_FINDINGS:-$(mktemp -d /tmp/corvane-rfuzz-findings.XXXXXX)}

lib=$(mktemp -d)
trap 'rm -rf "$lib"' EXIT
bash "$top/tools/dev-install.sh" "$lib" || { echo "check-rfuzz: install failed" >&2; exit 1; }

mapfile -t replay < <(find "$top/tests/rfuzz/findings" -name '*.R' -type f 2>/dev/null | sort)
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript "$top/tests/rfuzz/rfuzz.R" "$seconds" "$seed" "$findings" "${replay[@]}"
status=$?
[ "$status" -ne 0 ] && echo "check-rfuzz: findings in $findings (replay: RFUZZ_SEED=$seed)"
exit "$status"
