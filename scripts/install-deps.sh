#!/usr/bin/env bash
# Installs the Debian packages a job needs, when any is missing, without
# the packages they merely recommend. As root it runs apt-get; otherwise it
# prints the command to run as root.
#
#   scripts/install-deps.sh [CMAKE_FLAGS...]   build, tests and tools (make test)
#   scripts/install-deps.sh deb                what building the packages needs (make deb)
#   scripts/install-deps.sh ci                 all of these, and CI's own checkers
#
# Given the CMake flags of the build, it leaves out what only the tools need
# when they are not built (-DVASK_BUILD_TOOLS=OFF).
set -euo pipefail

# Building the library and the tools, and packing them.
build=(g++ cmake ninja-build pkgconf binutils libsqlite3-dev)
tools=(libcli11-dev nlohmann-json3-dev)
# The tests (GoogleTest; clang for the fuzz targets; groff for the manual
# page's check; sqlite3, the command line, is the tool benchmark's baseline),
# the benchmarks and the formatting check.
tests=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-format
  groff-base sqlite3)
# CI also checks the shell scripts, and the systemd units with
# systemd-analyze; and runs the tests that read vask's output with the real
# readers: Prometheus' checker (prometheus), node_exporter, and a JSON
# Schema validator (python3-jsonschema). Elsewhere those tests skip.
ci=(shellcheck systemd prometheus prometheus-node-exporter python3-jsonschema)

case "${1:-}" in
  deb) packages=("${build[@]}" "${tools[@]}" dpkg-dev) ;;
  ci) packages=("${build[@]}" "${tools[@]}" "${tests[@]}" dpkg-dev "${ci[@]}") ;;
  *)
    packages=("${build[@]}" "${tests[@]}")
    case " $* " in
      *" -DVASK_BUILD_TOOLS=OFF "*) ;;
      *) packages+=("${tools[@]}") ;;
    esac
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them as root (su -, or sudo where it is set up), then run this again:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "Installing the missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
