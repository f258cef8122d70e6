#!/usr/bin/env bash
# Runs `make test` as an ordinary user (uid and gid 65534) on a copy of the
# tree that this user owns and builds, in a private folder that goes after.
# Run it as root once the packages are installed (scripts/install-deps.sh):
#
#   scripts/test-as-user.sh [CMAKE_FLAGS]
set -euo pipefail
cd "$(dirname "$0")/.."
uid=65534

if [[ $(id -u) -ne 0 ]]; then
  echo "test-as-user: only the super-user can hand the tree to uid $uid; as any other user run make test" >&2
  exit 1
fi
copy=$(mktemp -d /tmp/vask-as-user-XXXXXX)
trap 'rm -rf "$copy"' EXIT
tar -c --exclude='./build*' --exclude=./.git . | tar -x -C "$copy"
chown -R "$uid:$uid" "$copy"
setpriv --reuid="$uid" --regid="$uid" --clear-groups \
  env -i PATH="$PATH" HOME="$copy" LANG=C.UTF-8 \
  make -C "$copy" test BUILD_DIR=build CMAKE_FLAGS="${1:-}"
