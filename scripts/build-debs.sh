#!/usr/bin/env bash
# Builds the Debian packages libvask1 (the shared library), libvask-dev (what
# a program built against it needs) and vask (the tool, its manual page and
# completion, the daily backup's systemd units and those of the metrics
# for node_exporter, whose timers its maintainer scripts enable) from a
# release build installed into a staging tree.
#
#   scripts/build-debs.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR (default build-deb) holds the build and the staging trees; the
# packages go to OUT_DIR (default BUILD_DIR/debs). The packages' dependencies
# are computed from the binaries by dpkg-shlibdeps. When lintian is
# installed it checks them, and an error it finds fails the build.
#
# DEBFULLNAME and DEBEMAIL name the maintainer; JOBS caps the build jobs.
set -euo pipefail
umask 022

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath -m "${1:-build-deb}")
out_dir=$(realpath -m "${2:-$build_dir/debs}")
jobs=${JOBS:-8}

for tool in dpkg-deb dpkg-shlibdeps dpkg-architecture dpkg-buildflags cmake gzip; do
  if ! command -v "$tool" >/dev/null; then
    echo "build-debs: $tool is missing (run scripts/install-deps.sh deb)" >&2
    exit 1
  fi
done

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
maintainer="${DEBFULLNAME:-vask developers} <${DEBEMAIL:-vask@example.org}>"

# The flags Debian builds its own packages with, hardening included.
# dpkg-buildflags maps the source folder away in debug paths relative to
# the folder it runs in.
flags=$(cd "$source_dir" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)
eval "$flags"

echo "== building in $build_dir"
cmake -S "$source_dir" -B "$build_dir/build" -G Ninja \
  -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" \
  -DCMAKE_C_FLAGS="$CFLAGS $CPPFLAGS" \
  -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" \
  -DVASK_BASH_COMPLETION_DIR=share/bash-completion/completions \
  -DVASK_SYSTEMD_UNIT_DIR=/lib/systemd/system \
  -DVASK_BUILD_TESTS=OFF \
  -DVASK_BUILD_TOOLS=ON >/dev/null
cmake --build "$build_dir/build" -j "$jobs"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/build/CMakeCache.txt")
soversion=${version%%.*}
library_package=libvask$soversion
if [ -z "$version" ]; then
  echo "build-debs: the project's version is not in the build's cache" >&2
  exit 1
fi

# Everything `cmake --install` puts in place, then shared out to the
# packages below; a file no package takes fails the build.
stage=$build_dir/stage
rm -rf "$stage"
DESTDIR="$stage/all" cmake --install "$build_dir/build" >/dev/null

libdir=usr/lib/$multiarch
declare -A contents=(
  [$library_package]="$libdir/libvask.so.$soversion $libdir/libvask.so.$version"
  [libvask-dev]="usr/include/vask $libdir/libvask.so $libdir/cmake/vask $libdir/pkgconfig/vask.pc"
  [vask]="usr/bin/vask usr/share/man/man1/vask.1 usr/share/bash-completion/completions/vask
    usr/share/vask/vask-export.schema.json usr/share/vask/vask-alerts.yml
    lib/systemd/system/vask-backup.service lib/systemd/system/vask-backup.timer
    lib/systemd/system/vask-metrics.service lib/systemd/system/vask-metrics.timer"
)
packages=("$library_package" libvask-dev vask)

for package in "${packages[@]}"; do
  tree=$stage/$package
  mkdir -p "$tree/DEBIAN"
  for path in ${contents[$package]}; do
    if [ ! -e "$stage/all/$path" ] && [ ! -L "$stage/all/$path" ]; then
      echo "build-debs: the install did not make $path" >&2
      exit 1
    fi
    mkdir -p "$tree/$(dirname "$path")"
    mv "$stage/all/$path" "$tree/$path"
  done
done
left=$(find "$stage/all" -not -type d)
if [ -n "$left" ]; then
  echo "build-debs: no package takes these installed files:" >&2
  echo "$left" >&2
  exit 1
fi

# The package's prefix is fixed, so pkg-config's answer may say /usr; it
# then leaves out the folders the compiler searches anyway.
pc=$stage/libvask-dev/$libdir/pkgconfig/vask.pc
if ! grep -q '^prefix=' "$pc"; then
  echo "build-debs: $pc sets no prefix" >&2
  exit 1
fi
sed -i -e '/^#/d' -e 's|^prefix=.*|prefix=/usr|' "$pc"

# Stripped the way Debian strips its own binaries; manual pages compressed.
strip --remove-section=.comment --remove-section=.note --strip-unneeded \
  "$stage/$library_package/$libdir/libvask.so.$version"
strip --remove-section=.comment --remove-section=.note "$stage/vask/usr/bin/vask"
gzip -9n "$stage/vask/usr/share/man/man1/vask.1"

# Every package carries its copyright notice and a changelog; these packages
# are built from the source tree itself, so the changelog is a native one.
when=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date +%s)}
for package in "${packages[@]}"; do
  doc=$stage/$package/usr/share/doc/$package
  mkdir -p "$doc"
  cat >"$doc/copyright" <<EOF
vask: the machine-wide install record store, its library and its tool.

Copyright $(date -u -d "@$when" +%Y) the vask developers.

The terms under which vask is distributed are those its developers state
with its source.
EOF
  cat <<EOF | gzip -9n >"$doc/changelog.gz"
vask ($version) unstable; urgency=medium

  * Built from the vask source tree.

 -- $maintainer  $(LC_ALL=C date -u -R -d "@$when")
EOF
done

# dpkg-shlibdeps reads the package list of a source package.
work=$stage/shlibdeps
mkdir -p "$work/debian"
cat >"$work/debian/control" <<EOF
Source: vask

Package: $library_package
Architecture: any

Package: vask
Architecture: any
EOF

# What the shared library promises: a program linked against it needs this
# version or a later one. The symbols file says so of every exported symbol.
echo "libvask $soversion $library_package (>= $version)" >"$stage/$library_package/DEBIAN/shlibs"
symbols=$stage/$library_package/DEBIAN/symbols
# Without a symbols file kept in the tree, dpkg-gensymbols warns that it
# made a new one; its messages are shown only when it fails.
if ! said=$(cd "$work" && dpkg-gensymbols -p"$library_package" -P"$stage/$library_package" \
  -v"$version" -O"$symbols" 2>&1); then
  echo "$said" >&2
  exit 1
fi
sed -i '1a * Build-Depends-Package: libvask-dev' "$symbols"
# The loader's cache is refreshed when the library comes or goes.
echo "activate-noawait ldconfig" >"$stage/$library_package/DEBIAN/triggers"

# shlibdeps TREE FILE...: the Depends line for binaries of a package tree,
# finding libvask in the library package's tree.
shlibdeps() {
  local tree=$1
  shift
  (cd "$work" && dpkg-shlibdeps -O -S"$stage/$library_package" -S"$tree" "$@") |
    sed -n 's/^shlibs:Depends=//p'
}
library_depends=$(shlibdeps "$stage/$library_package" "$stage/$library_package/$libdir/libvask.so.$version")
tool_depends=$(shlibdeps "$stage/vask" "$stage/vask/usr/bin/vask")
case $tool_depends in
  *"$library_package (>= $version)"*) ;;
  *)
    echo "build-debs: vask's dependencies do not name $library_package: $tool_depends" >&2
    exit 1
    ;;
esac

description_body=" vask keeps the machine-wide record of what installers have put on a
 computer (payloads, the collections that hold them, their install states,
 constraints, upgrades and key/value data) in one SQLite database file,
 below /var/lib/Quillon. Installer components use it through a C
 interface; installer hosts load it as a command plug-in."

write_control() {
  local package=$1 section=$2 depends=$3 summary=$4 detail=$5 extra=${6:-}
  local tree=$stage/$package
  local size
  size=$(du -sk --exclude=DEBIAN "$tree" | cut -f1)
  {
    echo "Package: $package"
    [ "$package" = vask ] || echo "Source: vask"
    echo "Version: $version"
    echo "Architecture: $arch"
    [ -n "$extra" ] && echo "$extra"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $size"
    echo "Depends: $depends"
    echo "Section: $section"
    echo "Priority: optional"
    echo "Description: $summary"
    echo "$description_body"
    echo " ."
    echo " $detail"
  } >"$tree/DEBIAN/control"
  (cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
    xargs -0r md5sum >DEBIAN/md5sums)
}

write_control "$library_package" libs "$library_depends" \
  "install record store of the machine (shared library)" \
  "This package holds the shared library." "Multi-Arch: same"
# vask.pc requires sqlite3, and pkg-config is what answers for it.
dev_depends="$library_package (= $version), libsqlite3-dev, pkgconf | pkg-config"
write_control libvask-dev libdevel "$dev_depends" \
  "install record store of the machine (development files)" \
  "This package holds the headers, the CMake package and the pkg-config file."
# The completion is read only where bash-completion is installed.
write_control vask admin "$tool_depends" \
  "look into and look after the install record store" \
  "This package holds the vask command, its manual page, its bash completion
 and its systemd timers: vask-backup.timer, a daily backup and check of the
 store, and vask-metrics.timer, the store's health as Prometheus metrics for
 node_exporter's textfile collector every five minutes." \
  "Recommends: bash-completion"
# The maintainer scripts enable the timers, and forget them on purge; the
# store stays.
for script in postinst prerm postrm; do
  install -m 0755 "$source_dir/scripts/debian/vask.$script" "$stage/vask/DEBIAN/$script"
done

mkdir -p "$out_dir"
built=()
for package in "${packages[@]}"; do
  deb=$out_dir/${package}_${version}_${arch}.deb
  dpkg-deb --root-owner-group -Zxz --build "$stage/$package" "$deb" >/dev/null
  built+=("$deb")
done
printf '%s\n' "${built[@]}"

if command -v lintian >/dev/null; then
  echo "== lintian"
  root=()
  [ "$(id -u)" -eq 0 ] && root=(--allow-root)
  lintian "${root[@]}" --fail-on error "${built[@]}"
fi
