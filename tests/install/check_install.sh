#!/usr/bin/env bash
# Installs the built tree into a scratch prefix, then builds and runs a small
# consumer against it, once through find_package(vask) and once through
# pkg-config; the consumer calls SQLite too, with nothing but vask linked.
set -euo pipefail
build=$1
consumer=$2
work=$3
flags=${4:-}  # extra compile and link flags (a sanitizer build's)
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
# Named by its component, the install writes a manifest of its own, so the
# build's install_manifest.txt stays what make install recorded.
cmake --install "$build" --prefix "$prefix" --component Unspecified >/dev/null
cmake -S "$consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
export VASK_SUPPORT_DIR="$work/support"
mkdir -p "$VASK_SUPPORT_DIR"
"$work/cmake-build/consumer"
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name vask.pc | head -n1)")
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
# shellcheck disable=SC2086
cc -std=c99 $flags -o "$work/pc-consumer" "$consumer/consumer.c" $(pkg-config --cflags --libs vask) \
  -Wl,-rpath,"$(pkg-config --variable=libdir vask)"
"$work/pc-consumer"
# An installed program loads the library of its own prefix, found through
# its relative run path: no environment variable and no ldconfig needed.
if [[ -e "$prefix/bin/vask" ]]; then
  loaded=$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/vask" | awk '$1 ~ /^libvask\.so/ {print $3}')
  case "$loaded" in
    "$prefix"/*) ;;
    *) echo "installed vask loads '${loaded:-nothing}', not the library in $prefix" >&2; exit 1 ;;
  esac
  env -u LD_LIBRARY_PATH "$prefix/bin/vask" --version >/dev/null
fi
echo "install consumer: ok"
