#!/usr/bin/env bash
# The main job, in a temporary support folder: open the store and show it.
set -euo pipefail
build=${1:-build}
support=$(mktemp -d)
trap 'rm -rf "$support"' EXIT
export VASK_SUPPORT_DIR="$support"
"$build/tools/vask-store-info"
