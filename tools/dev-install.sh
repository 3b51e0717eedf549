#!/usr/bin/env bash
# Installs the working tree into a private library without building inside
# src/, so that several builds can run side by side.
# Usage: bash tools/dev-install.sh LIBDIR   then   R_LIBS=LIBDIR Rscript ...
set -euo pipefail
lib=${1:?usage: dev-install.sh LIBDIR}
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$lib"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bash "$top/tools/copy-tree.sh" "$tmp"
R CMD INSTALL --no-test-load --library="$lib" "$tmp" >"$tmp.log" 2>&1 ||
  { cat "$tmp.log"; rm -f "$tmp.log"; exit 1; }
rm -f "$tmp.log"
