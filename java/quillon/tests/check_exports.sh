#!/bin/sh
# Compares the symbols a shared library defines for the dynamic linker with
# the expected list: a missing native fails at its first call from Java, an
# extra symbol leaks the kit's internals into every program that loads it.
# usage: check_exports.sh <library.so> <expected list>
set -eu
actual=$(nm -D --defined-only "$1" | awk 'NF == 3 && $2 != "A" { print $3 }' | LC_ALL=C sort)
if ! printf '%s\n' "$actual" | diff -u "$2" -; then
  echo "exports of $1 differ from $2" >&2
  exit 1
fi
echo "$(printf '%s\n' "$actual" | wc -l) exports as expected"
