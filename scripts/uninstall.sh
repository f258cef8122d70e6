#!/usr/bin/env bash
# make uninstall: removes exactly what make install put in place, as its
# records in the build folder list it (see scripts/install.sh): the files,
# then the folders the install made, when nothing else is left in them, and
# it refreshes the loader's cache where the install did. The store below
# /var/lib/Quillon is never touched: it is the machine's record.
#
#   scripts/uninstall.sh BUILD_DIR
set -euo pipefail
build=$1
manifest=$build/install_manifest.txt
folders=$build/install_folders.txt

if [[ ! -f $manifest ]]; then
  echo "uninstall: $manifest is missing: nothing was installed from $build (make install)" >&2
  exit 1
fi

removed=0
kept=()
while IFS= read -r path; do
  [[ -n $path ]] || continue
  if [[ -L $path || -f $path ]]; then
    rm -f -- "$path"
    removed=$((removed + 1))
  elif [[ -e $path ]]; then
    kept+=("$path")
  fi
done <"$manifest"

ldconfig=no
if [[ -f $folders ]]; then
  while IFS= read -r line; do
    if [[ $line == ldconfig ]]; then
      ldconfig=yes
    elif [[ -d $line ]]; then
      rmdir -- "$line" 2>/dev/null || echo "uninstall: kept $line: it holds files of others"
    fi
  done <"$folders"
fi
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
rm -f -- "$manifest" "$folders"
