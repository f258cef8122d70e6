#!/usr/bin/env bash
# make install: puts a built tree in place below PREFIX (in front of it
# DESTDIR, when packaging) and records what it made, for make uninstall, in
# BUILD_DIR/install_record.txt: the files (CMake's manifest leaves DESTDIR
# out; the record has it), the folders that did not exist before, and
# whether the loader's cache was refreshed (a root install into /usr or
# /usr/local).
#
#   scripts/install.sh BUILD_DIR PREFIX
#   scripts/install.sh --check PREFIX   whether this user may install there,
#                                       said before anything is built
set -euo pipefail

# The nearest folder of the target that exists is where the install makes
# its first entry: another user than its owner is told to pick a prefix.
if [[ ${1:-} == --check ]]; then
  target=${DESTDIR:-}$2
  place=$target
  while [[ ! -e $place && $place == */* ]]; do place=${place%/*}; done
  [[ -n $place ]] || place=/
  if [[ ! -w $place ]]; then
    echo "install: $(id -un) may not write in $place, so cannot install below $target." >&2
    echo "Run make install as root, or pass a prefix of your own:" \
      "make install PREFIX=\$HOME/.local" >&2
    exit 1
  fi
  exit 0
fi

build=$1
prefix=$2
destdir=${DESTDIR:-}
record=$build/install_record.txt

if [[ ! -f $build/cmake_install.cmake ]]; then
  echo "install: $build holds no configured build (make build)" >&2
  exit 1
fi

# The files the install will make, from a staged install of the same tree.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
staged=$(DESTDIR=$stage cmake --install "$build" --prefix "$prefix" --component Unspecified |
  sed -n 's/^-- \(Installing\|Up-to-date\): //p')

# Of each file's folders, those that are not there yet; deepest first, the
# order they can be removed in.
declare -A new_folders=()
while IFS= read -r path; do
  [[ -n $path ]] || continue
  folder=$destdir${path#"$stage"}
  folder=${folder%/*}
  while [[ -n $folder && ! -e $folder ]]; do
    new_folders[$folder]=1
    folder=${folder%/*}
  done
done <<<"$staged"

said=$(DESTDIR=$destdir cmake --install "$build" --prefix "$prefix")
echo "$said"
{
  # (awk ends the manifest's last line, which CMake leaves open.)
  awk -v destdir="$destdir" '/^\// { print "file " destdir $0 }' "$build/install_manifest.txt"
  if [[ ${#new_folders[@]} -gt 0 ]]; then
    printf '%s\n' "${!new_folders[@]}" | awk '{ print gsub("/", "/") "\t" $0 }' | sort -rn |
      sed -n 's/^[0-9]*\t/folder /p'
  fi
  if grep -q '^-- Running .*ldconfig$' <<<"$said"; then echo "ldconfig"; fi
} >"$record"
echo "install: installed $(grep -c '^file ' "$record") files below $destdir$prefix;" \
  "make uninstall removes them"
