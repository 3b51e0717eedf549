#!/usr/bin/env bash
# The same bits on another architecture: builds the native dump (every
# routine on a fixed set of cases, every output as exact hex) for aarch64
# with the cross compiler, statically, runs it under qemu's user-mode
# emulation and compares its output byte for byte with the x86-64 build's.
# Both aarch64 builds (-O2 and -O3) keep -ffp-contract=off from the native
# recipe: aarch64 has fused multiply-add instructions, which GCC would
# otherwise use for a*b+c. Without the cross compiler or qemu (Debian's
# g++-aarch64-linux-gnu and qemu-user-static, which tools/install-deps.sh
# installs as root) the check says so and is skipped.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
if [ "$(uname -m)" != x86_64 ]; then
  echo "check-aarch64: SKIPPED, the host is $(uname -m), not x86-64: this check compares an x86-64 build with an emulated aarch64 one"
  exit 0
fi
cross=aarch64-linux-gnu-g++
emulator=qemu-aarch64-static
missing=()
command -v "$cross" >/dev/null 2>&1 || missing+=("$cross (Debian package g++-aarch64-linux-gnu)")
command -v "$emulator" >/dev/null 2>&1 || missing+=("$emulator (Debian package qemu-user-static)")
if [ ${#missing[@]} -gt 0 ]; then
  list=$(printf '%s, ' "${missing[@]}")
  echo "check-aarch64: SKIPPED, not checked on aarch64: missing ${list%, };" \
    "run tools/install-deps.sh as root to install them"
  exit 0
fi
source "$root/tools/native-recipe.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dump_sources=("${native_sources[@]}" "$root/tests/native/driver.cpp" "$root/tests/native/dump.cpp")
g++ "${native_flags[@]}" -O2 "${dump_sources[@]}" -o "$work/dump-x86_64" & pid_host=$!
"$cross" "${native_flags[@]}" -O2 -static "${dump_sources[@]}" -o "$work/dump-aarch64-O2" & pid_o2=$!
"$cross" "${native_flags[@]}" -O3 -static "${dump_sources[@]}" -o "$work/dump-aarch64-O3" & pid_o3=$!
status=0
for pid in $pid_host $pid_o2 $pid_o3; do wait "$pid" || status=1; done
[ $status -eq 0 ] || { echo "check-aarch64: a build failed" >&2; exit 1; }
"$work/dump-x86_64" >"$work/x86_64.txt"
for build in O2 O3; do
  "$emulator" "$work/dump-aarch64-$build" >"$work/aarch64-$build.txt"
  if ! cmp -s "$work/x86_64.txt" "$work/aarch64-$build.txt"; then
    echo "check-aarch64: the aarch64 -$build build differs from the x86-64 build:" >&2
    diff "$work/x86_64.txt" "$work/aarch64-$build.txt" | head -20 >&2
    exit 1
  fi
done
echo "check-aarch64: x86-64 and aarch64 (-O2, -O3, run under $emulator) agree byte for byte on $(grep -c '^==' "$work/x86_64.txt") cases"
