#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, when
# any is missing. As root it runs apt-get; otherwise it prints the command.
# With the argument "deb", also those `make deb` needs.
# sqlite3 (the command line) is the baseline of the vask tool's benchmark.
# Given the CMake flags of the build, it leaves out what only the tools need
# when they are not built (-DVASK_BUILD_TOOLS=OFF).
set -euo pipefail

packages=(
  g++ cmake ninja-build pkgconf binutils
  libsqlite3-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  groff-base
  sqlite3
)
tools=(libcli11-dev nlohmann-json3-dev)
case " $* " in
  *" -DVASK_BUILD_TOOLS=OFF "*) ;;
  *) packages+=("${tools[@]}") ;;
esac
# `make deb` needs the Debian packaging tools as well.
if [ "${1:-}" = deb ]; then packages+=(dpkg-dev); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
