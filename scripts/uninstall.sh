#!/usr/bin/env bash
# make uninstall: removes exactly what make install put in place, as its
# record in the build folder lists it (see scripts/install.sh): the files,
# then the folders the install made, when nothing else is left in them, and
# it refreshes the loader's cache where the install did. The store below
# /var/lib/Quillon is never touched: it is the machine's record.
#
#   scripts/uninstall.sh BUILD_DIR
set -euo pipefail
build=$1
record=$build/install_record.txt

if [[ ! -f $record ]]; then
  echo "uninstall: $record is missing: make install has installed nothing from $build" >&2
  exit 1
fi

removed=0
kept=()
ldconfig=no
while IFS= read -r line || [[ -n $line ]]; do
  path=${line#* }
  case $line in
    "file "*)
      if [[ -L $path || -f $path ]]; then
        rm -f -- "$path"
        removed=$((removed + 1))
      elif [[ -e $path ]]; then
        kept+=("$path")
      fi
      ;;
    # Deepest first, after the files.
    "folder "*)
      if [[ -d $path ]] && ! rmdir -- "$path" 2>/dev/null; then
        echo "uninstall: kept the folder $path: it holds files the install did not make"
      fi
      ;;
    ldconfig) ldconfig=yes ;;
  esac
done <"$record"

if [[ $ldconfig == yes ]]; then
  echo "uninstall: running ldconfig"
  ldconfig
fi
echo "uninstall: removed $removed files"
if [[ ${#kept[@]} -gt 0 ]]; then
  echo "uninstall: left in place, as they are no longer files (remove them by hand):" >&2
  printf 'uninstall:   %s\n' "${kept[@]}" >&2
  exit 1
fi
rm -f -- "$record"
