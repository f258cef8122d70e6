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
# The source tree without build folders or git metadata; the copy's own
# folder keeps mode 0700, so nobody else looks in while the user works.
tar -c --exclude='./build*' --exclude=./.git . | tar -x -C "$copy"
chown -R "$uid:$uid" "$copy"
chmod 0700 "$copy"
echo "test-as-user: make test as uid $uid in $copy"
setpriv --reuid="$uid" --regid="$uid" --clear-groups \
  env -i PATH="$PATH" HOME="$copy" LANG=C.UTF-8 ${JOBS:+JOBS="$JOBS"} \
  make -C "$copy" --no-print-directory test BUILD_DIR=build CMAKE_FLAGS="${1:-}"
