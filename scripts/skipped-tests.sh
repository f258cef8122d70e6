#!/usr/bin/env bash
# Lists the test cases that the last ctest run skipped, each with the reason
# it gave, so that a run that "passed" tells plainly what did not run.
#   scripts/skipped-tests.sh BUILD_DIR
set -euo pipefail
log="${1:-build}/Testing/Temporary/LastTest.log"
[[ -r "$log" ]] || exit 0
awk '
  /^\[ RUN      \] / { name = $4 }
  /: Skipped$/ {
    reason = ""
    if ((getline line) > 0 && line !~ /^\[  SKIPPED \]/) reason = line
    skipped[name] = reason == "" ? "(no reason given)" : reason
  }
  END {
    n = 0
    for (name in skipped) n++
    if (n == 0) exit
    printf "%d test case(s) skipped:\n", n
    cmd = "sort"
    for (name in skipped) print "  " name ": " skipped[name] | cmd
    close(cmd)
  }
' "$log"
