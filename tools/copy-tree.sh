#!/usr/bin/env bash
# Copies the working tree to DEST as a package source: no git metadata,
# objects, native build trees, check directories or tarballs.
# Usage: bash tools/copy-tree.sh DEST
set -euo pipefail
dest=${1:?usage: copy-tree.sh DEST}
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dest"
tar -C "$top" --exclude=.git --exclude='tests/native/build*' --exclude='*.o' \
  --exclude='*.so' --exclude='*.Rcheck' --exclude='*.tar.gz' \
  --exclude=src/Makevars -cf - . | tar -C "$dest" -xf -
