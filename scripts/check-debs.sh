#!/usr/bin/env bash
# Installs the packages `make deb` built, checks that they serve as promised
# with no other step, and removes them again (also when a check fails):
# `vask --version`, the manual page and the completion are in place, the
# daily backup's timer is enabled the way Debian enables timers (and
# forgotten again on purge), and a small program builds and runs against the
# library through pkg-config and through find_package(vask).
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
  local package present=()
  for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$'; then
      present+=("$package")
    fi
  done
  if [[ ${#present[@]} -gt 0 ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${present[@]}" >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# What the packages merely recommend is left out: they serve without it.
echo "== installing ${debs[*]##*/}"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}" \
  >/dev/null

echo "== vask --version: $(vask --version)"
test -e /usr/share/man/man1/vask.1.gz
bash -c 'source /usr/share/bash-completion/completions/vask && complete -p vask' >/dev/null
vask_deb=$(printf '%s\n' "${debs[@]}" | grep '/vask_')
case $(dpkg-deb -f "$vask_deb" Recommends) in
  *bash-completion*) ;;
  *) echo "check-debs: vask does not recommend bash-completion" >&2; exit 1 ;;
esac

# The timer is enabled as deb-systemd-helper enables units: its link in
# timers.target.wants, also where systemd is not running.
units=/lib/systemd/system
wants=/etc/systemd/system/timers.target.wants/vask-backup.timer
for unit in vask-backup.service vask-backup.timer; do
  test -f "$units/$unit" || { echo "check-debs: $units/$unit is missing" >&2; exit 1; }
done
if [[ $(readlink "$wants") != "$units/vask-backup.timer" ]]; then
  echo "check-debs: the vask package did not enable vask-backup.timer ($wants)" >&2
  exit 1
fi
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no "$units/vask-backup.timer" "$units/vask-backup.service"
fi
grep -qx "ExecStart=/usr/bin/vask backup" "$units/vask-backup.service"
grep -qx "ExecStart=/usr/bin/vask check" "$units/vask-backup.service"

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

# Removed, the timer stays disabled (masked) until the package comes back;
# purged, nothing of it is left, and the store is never touched.
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq vask >/dev/null
if [[ -e $wants ]]; then
  echo "check-debs: removing vask left $wants" >&2
  exit 1
fi
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vask >/dev/null
for left in "$wants" /etc/systemd/system/vask-backup.timer \
  /var/lib/systemd/deb-systemd-helper-enabled/vask-backup.timer.dsh-also \
  /var/lib/systemd/deb-systemd-helper-masked/vask-backup.timer; do
  if [[ -e $left || -L $left ]]; then
    echo "check-debs: purging vask left $left" >&2
    exit 1
  fi
done
echo "== the timer is enabled on install and forgotten on purge: ok"
