#!/usr/bin/env bash
# Holds the includes to their one direction: the C interface may include the
# engine and the system layer, the engine the system layer, the system layer
# neither (nor the engine's class header, vask/data_store.h); the plug-in
# reaches the store only through its boundary file, and the programs only
# through the installed headers. Each include is resolved as the compiler
# finds it, whatever its spelling ("../interface/session.h",
# "store//engine/./x.h", <vask/...>): a quoted name first beside the file
# that includes it, then in the include folders of the file's build target,
# in their order; an angle-bracket name in those folders only. A name found
# nowhere is a system header.
set -euo pipefail
root=$1
cd "$root"
status=0

# The include folders, as the build gives them: the library's objects
# (CMakeLists.txt) and vask (tools/vask_cli.cmake, then what linking the
# library adds). The checkout's root comes last for the programs, so that a
# name spelled from it is still found and judged.
library_folders=(store/include plugin/include .)
program_folders=(tools store/include plugin/include .)

# REPLY = PATH with "." and ".." taken out and slashes made single; a path
# that climbs out of the checkout keeps its leading "..".
normalized() {
  local part out=()
  local -a parts
  IFS=/ read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    case $part in
      '' | .) ;;
      ..)
        if ((${#out[@]} > 0)) && [[ ${out[-1]} != .. ]]; then
          unset 'out[-1]'
        else
          out+=(..)
        fi
        ;;
      *) out+=("$part") ;;
    esac
  done
  local IFS=/
  REPLY="${out[*]}"
}

# REPLY = the file the include NAME of FILE resolves to (relative to the
# checkout), or empty. KIND is '"' or '<'; the rest are the folders.
resolved() {
  local file=$1 kind=$2 name=$3 folder
  shift 3
  local -a tries=()
  [[ $kind == '"' ]] && tries+=("$(dirname "$file")")
  tries+=("$@")
  for folder in "${tries[@]}"; do
    if [[ -f $folder/$name ]]; then
      normalized "$folder/$name"
      return 0
    fi
  done
  REPLY=''
}

# verdict FILE TARGET: why FILE may not include TARGET, or nothing.
verdict() {
  local file=$1 target=$2
  REPLY=''
  case $file in
    store/engine/*)
      [[ $target == store/interface/* ]] && REPLY='the engine includes the C interface'
      ;;
    store/system/*)
      if [[ $target == store/interface/* || $target == store/engine/* ]]; then
        REPLY='the system layer includes a layer above it'
      elif [[ $target == store/include/vask/data_store.h ]]; then
        REPLY='the system layer includes the engine through its class header'
      fi
      ;;
    plugin/store_boundary.cc) ;;
    plugin/*)
      [[ $target == store/* && $target != store/include/* ]] &&
        REPLY='the plug-in includes store internals outside its boundary'
      ;;
    tools/*)
      if [[ ($target == store/* && $target != store/include/*) ||
        ($target == plugin/* && $target != plugin/include/*) ]]; then
        REPLY='a program includes library internals'
      fi
      ;;
  esac
  return 0
}

include_line='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]+)[>"]'
while IFS= read -r -d '' file; do
  file=${file#./}
  if [[ $file == tools/* ]]; then
    folders=("${program_folders[@]}")
  else
    folders=("${library_folders[@]}")
  fi
  mapfile -t lines <"$file"
  for ((number = 1; number <= ${#lines[@]}; number++)); do
    line=${lines[number - 1]}
    [[ $line =~ $include_line ]] || continue
    resolved "$file" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "${folders[@]}"
    [[ -n $REPLY ]] || continue
    target=$REPLY
    verdict "$file" "$target"
    if [[ -n $REPLY ]]; then
      printf '%s:\n%s:%d:%s (%s)\n' "$REPLY" "$file" "$number" "$line" "$target" >&2
      status=1
    fi
  done
done < <(find store plugin tools -type f \( -name '*.cc' -o -name '*.h' \) -print0 | sort -z)
[ "$status" -eq 0 ] && echo "includes run one way"
exit "$status"
