#!/usr/bin/env bash
# The README's list of the cases an ordinary user's `make test` skips is the
# list scripts/skipped-tests.sh prints for such a run: each case that calls
# VASK_REQUIRE_ROOT (itself, or through a helper of its file that does),
# under its ctest name (a parameterized case under each of its names), with
# the reason it gives, and no other.
#   tests/check_skipped_list.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
readme=$source_dir/README.md

# SUITE.CASE<TAB>REASON for every root-only case of the sources.
# shellcheck disable=SC2016 # the program is awk's, in single quotes on purpose
derived=$(find "$source_dir/tests" -name '*.cc' -print0 | sort -z | xargs -0 awk '
  function reason(line) {
    if (!match(line, /VASK_REQUIRE_ROOT\("[^"]*"\)/)) return "needs the super-user"
    return "needs the super-user: " substr(line, RSTART + 19, RLENGTH - 21)
  }
  FNR == 1 { delete helper; current = ""; inTest = 0 }
  # A definition at the start of a line: a test, or a function of the file.
  /^TEST(_F|_P)?\(/ {
    match($0, /\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\)/)
    split(substr($0, RSTART + 1, RLENGTH - 2), parts, /, */)
    current = parts[1] "." parts[2]; inTest = 1; found = 0; next
  }
  /^[A-Za-z].*[ *&][A-Za-z_][A-Za-z0-9_]*\(.*\) *(const *)?\{$/ {
    line = $0; sub(/\(.*/, "", line); n = split(line, words, /[ *&]+/)
    current = words[n]; inTest = 0; next
  }
  /VASK_REQUIRE_ROOT\(/ {
    if (!inTest && current != "" && !(current in helper)) helper[current] = reason($0)
    if (inTest && !found) { print current "\t" reason($0) "\t" FILENAME; found = 1 }
    next
  }
  inTest && !found {
    for (name in helper) {
      if (index($0, name "(") > 0) { print current "\t" helper[name] "\t" FILENAME; found = 1; break }
    }
  }
')

# The cases' names as ctest has them, from the programs themselves: a
# ctest -N here would write over the log of the run this check is part of.
names=$(for program in "$build_dir"/tests/*_test; do
  [[ -x $program ]] || continue
  "$program" --gtest_list_tests | awk '
    /^[^ ]/ { suite = $1; next }
    { print suite $1 }'
done)

# The README's list: the text block after its marker, as the script prints
# it: a count, then a line for each case.
listed=$(awk '/<!-- skipped-cases -->/ { on = 1; next } on && /^```/ { if (inside) exit; inside = 1; next }
  inside { print }' "$readme")
cases=$(tail -n +2 <<<"$listed")
root_lines=$(grep ': needs the super-user' <<<"$cases" || true)

# What scripts/skipped-tests.sh prints for those cases.
expected=$(while IFS=$'\t' read -r case why file; do
  matched=$(awk -v c="$case" '$0 == c || (index($0, "/" c "/") > 0 && $0 ~ "^[^/]+/")' <<<"$names")
  # A program this build leaves out (the crash explorer under the
  # sanitizers) has no names to read: its cases stand as the README has them.
  relative=${file#"$source_dir"/tests/}
  program=${relative%%/*}_$(basename "$file" .cc)
  if [[ -z $matched && ! -x $build_dir/tests/$program ]]; then
    awk -v c="$case" '{ n = $1; sub(/:$/, "", n) }
      n == c || (index(n, "/" c "/") > 0 && n ~ "^[^/]+/")' <<<"$root_lines"
    continue
  fi
  if [[ -z $matched ]]; then
    echo "no ctest case is named $case" >&2
    exit 1
  fi
  while read -r name; do echo "  $name: $why"; done <<<"$matched"
done <<<"$derived" | LC_ALL=C sort)

status=0
if [[ $(head -n 1 <<<"$listed") != "$(grep -c . <<<"$cases") test case(s) skipped:" ]]; then
  echo "README.md's list does not begin with the count of its cases" >&2
  status=1
fi
# Compared as sets: skipped-tests.sh sorts as the locale has it.
root_listed=$(grep ': needs the super-user' <<<"$cases" | LC_ALL=C sort || true)
if [[ "$root_listed" != "$expected" ]]; then
  echo "README.md's root-only cases differ from the cases that skip (< README, > tests):" >&2
  diff <(echo "$root_listed") <(echo "$expected") >&2 || true
  status=1
fi
# Any other case listed skips for everyone alike (outside a soak run, say):
# a case ctest runs, skipped with those words in the sources.
while IFS= read -r line; do
  [[ -n $line ]] || continue
  name=${line#  }
  name=${name%%: *}
  why=${line#*: }
  if ! grep -qxF "$name" <<<"$names"; then
    echo "README.md lists $name, which is no case ctest runs" >&2
    status=1
  elif ! grep -rqF "GTEST_SKIP() << \"$why\"" "$source_dir/tests"; then
    echo "README.md lists $name as skipped with \"$why\", which no case says" >&2
    status=1
  fi
done < <(grep -v ': needs the super-user' <<<"$cases" || true)
[[ $status -eq 0 ]] || exit 1
echo "the README lists the $(grep -c . <<<"$cases") cases an ordinary user's run skips"
