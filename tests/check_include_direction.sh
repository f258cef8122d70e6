#!/usr/bin/env bash
# Holds the includes to their one direction: the C interface may include the
# engine and the system layer, the engine the system layer, the system layer
# neither (nor the engine's class header, vask/data_store.h); the plug-in
# reaches the store only through its boundary file, and the programs only
# through the installed headers. Quotes and angle brackets count alike.
set -euo pipefail
root=$1
cd "$root"
status=0
forbid() { # forbid FOLDER PATTERN WHY [EXCEPT]
  local found
  found=$(grep -rnE --include='*.cc' --include='*.h' "#[[:space:]]*include[[:space:]]*[\"<]($2)" "$1" |
    { if [ -n "${4:-}" ]; then grep -v -E "^$4:" || true; else cat; fi; }) || true
  if [ -n "$found" ]; then
    printf '%s\n%s\n' "$3:" "$found" >&2
    status=1
  fi
}
forbid store/engine 'store/interface/' 'the engine includes the C interface'
forbid store/system 'store/(interface|engine)/' 'the system layer includes a layer above it'
forbid store/system 'vask/data_store\.h' 'the system layer includes the engine through its class header'
forbid plugin 'store/' 'the plug-in includes store internals outside its boundary' plugin/store_boundary.cc
forbid tools 'store/|plugin/[a-z_]+\.h' 'a program includes library internals'
[ "$status" -eq 0 ] && echo "includes run one way"
exit "$status"
