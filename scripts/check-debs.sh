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
test -e /usr/share/vask/vask-export.schema.json
bash -c 'source /usr/share/bash-completion/completions/vask && complete -p vask' >/dev/null
vask_deb=$(printf '%s\n' "${debs[@]}" | grep '/vask_')
case $(dpkg-deb -f "$vask_deb" Recommends) in
  *bash-completion*) ;;
  *) echo "check-debs: vask does not recommend bash-completion" >&2; exit 1 ;;
esac

# The timers are enabled as deb-systemd-helper enables units: their links in
# timers.target.wants, also where systemd is not running.
units=/lib/systemd/system
wants_folder=/etc/systemd/system/timers.target.wants
for unit in vask-backup vask-metrics; do
  for file in "$unit.service" "$unit.timer"; do
    test -f "$units/$file" || { echo "check-debs: $units/$file is missing" >&2; exit 1; }
  done
  if [[ $(readlink "$wants_folder/$unit.timer") != "$units/$unit.timer" ]]; then
    echo "check-debs: the vask package did not enable $unit.timer ($wants_folder)" >&2
    exit 1
  fi
  if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify --man=no "$units/$unit.timer" "$units/$unit.service"
  fi
done
# The unit's own variable, expanded by systemd, not here.
# shellcheck disable=SC2016
grep -qxF 'ExecStart=/usr/bin/vask backup --keep ${VASK_BACKUP_KEEP} --retry-busy 5' \
  "$units/vask-backup.service"
grep -qx "ExecStart=/usr/bin/vask check" "$units/vask-backup.service"
grep -qx "ExecStart=/usr/bin/vask metrics --user nobody --output \
/var/lib/prometheus/node-exporter/vask.prom" "$units/vask-metrics.service"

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

# Removed, the timers stay disabled (masked) until the package comes back;
# purged, nothing of them is left, and the store is never touched.
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq vask >/dev/null
for timer in vask-backup.timer vask-metrics.timer; do
  if [[ -e $wants_folder/$timer ]]; then
    echo "check-debs: removing vask left $wants_folder/$timer" >&2
    exit 1
  fi
done
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vask >/dev/null
for timer in vask-backup.timer vask-metrics.timer; do
  for left in "$wants_folder/$timer" "/etc/systemd/system/$timer" \
    "/var/lib/systemd/deb-systemd-helper-enabled/$timer.dsh-also" \
    "/var/lib/systemd/deb-systemd-helper-masked/$timer"; do
    if [[ -e $left || -L $left ]]; then
      echo "check-debs: purging vask left $left" >&2
      exit 1
    fi
  done
done
echo "== the timers are enabled on install and forgotten on purge: ok"
