#!/usr/bin/env bash
# Compares the dynamic symbols that a library defines with the expected lists
# (one demangled name per line, in every *.txt of the given folder).
set -euo pipefail
lib=$1
lists=$2
actual=$(mktemp)
expected=$(mktemp)
trap 'rm -f "$actual" "$expected"' EXIT
nm -D --defined-only -C "$lib" | sed -E 's/^[0-9a-f]+ [A-Za-z] //' |
  grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | sed -E 's/@@?.*$//' | sort -u >"$actual"
cat "$lists"/*.txt | sed -E 's/[[:space:]]+$//' | grep -v -E '^(#|$)' | sort -u >"$expected"
if ! diff -u "$expected" "$actual"; then
  echo "exported symbols differ from the expected lists (- expected, + exported)" >&2
  exit 1
fi
echo "exported symbols: $(wc -l <"$actual") as expected"
