#!/usr/bin/env bash
# Installs the packages `make deb` built, checks that they serve as promised
# with no other step, and removes them again (also when a check fails):
# `vask --version`, the manual page and the completion are in place, and a
# small program builds and runs against the library through pkg-config and
# through find_package(vask).
#
#   scripts/check-debs.sh [DEB_DIR]    (default build-deb/debs; run as root)
#
# It refuses to run when any of the packages is installed already, so that
# it never removes what it did not put there.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
deb_dir=$(realpath "${1:-build-deb/debs}")
packages=(vask libvask-dev libvask1)

if [ "$(id -u)" -ne 0 ]; then
  echo "check-debs: run it as root (it installs and removes packages)" >&2
  exit 1
fi
shopt -s nullglob
debs=("$deb_dir"/*.deb)
if [ ${#debs[@]} -ne ${#packages[@]} ]; then
  echo "check-debs: expected ${#packages[@]} packages in $deb_dir, found ${#debs[@]}" >&2
  exit 1
fi
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    echo "check-debs: $package is installed already; remove it first" >&2
    exit 1
  fi
done

work=$(mktemp -d)
cleanup() {
  echo "== removing the packages"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== installing ${debs[*]##*/}"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[@]}" >/dev/null

echo "== vask --version: $(vask --version)"
test -e /usr/share/man/man1/vask.1.gz
bash -c 'source /usr/share/bash-completion/completions/vask && complete -p vask' >/dev/null

export VASK_SUPPORT_DIR=$work/support
mkdir -p "$VASK_SUPPORT_DIR"
consumer=$source_dir/tests/install/consumer
flags=$(pkg-config --cflags --libs vask)
echo "== pkg-config --cflags --libs vask: $flags"
# shellcheck disable=SC2086
cc -std=c99 -o "$work/pc-consumer" "$consumer/consumer.c" $flags
"$work/pc-consumer"
cmake -S "$consumer" -B "$work/cmake-build" -G Ninja >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"
# Without a store the tool says so.
status=0
vask collections 2>/dev/null || status=$?
test "$status" -eq 3
echo "== the packages serve a consumer: ok"
