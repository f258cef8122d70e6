#!/usr/bin/env bash
# The main job: an installer records a payload of a coexisting product in
# the install record store through the plug-in in libvask, the record is
# shown, and the installer takes it back again.
#
#   scripts/demo.sh [BUILD_DIR]                  in a temporary support folder
#   DEMO_REAL_STORE=1 scripts/demo.sh [BUILD_DIR]  in the machine's own store
#   scripts/demo.sh --check                      only whether it can run here
#
# vask-host plays the installer: it loads libvask with dlopen and runs the
# plug-in's commands 0 (record) and 1 (remove). The vask tool shows the store.
# Only the super-user may create the store's folders, so the demo runs as root.
set -euo pipefail
build=${1:-build}
host="$build/tools/vask-host"
vask="$build/tools/vask"
marker=bafebafebafebafebafebafebafebaf
payload=${DEMO_PAYLOAD:-ZLR-STUDIO-2024-DEMO}

if [[ $(id -u) -ne 0 ]]; then
  echo "demo: only the super-user can make the store's folders, so the demo runs as root:" >&2
  echo "demo:   make demo, as root (su -, or sudo make demo where sudo is set up)" >&2
  exit 1
fi
[[ "${1:-}" == --check ]] && exit 0
for program in "$host" "$vask"; do
  if [[ ! -x "$program" ]]; then
    echo "demo: $program is not built (make build)" >&2
    exit 1
  fi
done
if [[ "${DEMO_REAL_STORE:-0}" == 1 ]]; then
  unset VASK_SUPPORT_DIR
  echo "demo: working on the machine's own store in /var/lib/Quillon"
else
  support=$(mktemp -d)
  trap 'rm -rf "$support"' EXIT
  export VASK_SUPPORT_DIR="$support"
  echo "demo: working on a fresh store in the temporary folder $support"
fi

# Shows the payload's record and the marker collection; fails (status 4)
# when the payload is not in the store.
show() {
  "$vask" payload "$1" && "$vask" collection "$marker"
}

# A step's heading, and one line on what it shows.
step() {
  printf '\n== %s\n' "$1"
  printf 'demo: %s\n\n' "$2"
}

echo "demo: the plug-in records payloads of coexisting products in the marker collection"
echo "demo: $marker, which it makes when it is missing and removes once it is empty."

step "1. The installer records payload $payload of Zelora Studio (command 0)" \
  "vask-host numbers its commands from 1; index 0 is the plug-in's record command, whose log follows."
"$host" record Zelora "Zelora Studio" "$payload" 24.1 "zelora-signature-2024"

step "2. The store now holds it, installed in the marker collection" \
  "vask shows the payload's record, then the marker collection with the payload in it."
show "$payload"

step "3. The installer removes the payload again (command 1)" \
  "index 1 is the plug-in's remove command; the marker collection goes with its last payload."
"$host" remove "$payload"

step "4. The payload is gone (and the marker collection with it, when it was the last)" \
  "this lookup is meant to find nothing: \"there is no payload\" and status 4 are the expected answer."
status=0
show "$payload" || status=$?
if [[ $status -eq 0 ]]; then
  echo "demo: the payload is still in the store" >&2
  exit 1
fi
echo "demo: as expected, the payload is not in the store (status $status); the collections left:"
"$vask" collections
echo
echo "demo: done"
