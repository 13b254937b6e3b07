#!/usr/bin/env bash
# Builds libjpeg-turbo (static, with its nasm SIMD code) for the Windows build from Debian's
# source package, once: it returns at once when the library is already installed.
# Leaves the machine's apt configuration alone: the deb-src entry, the package lists and the
# download all live in a private directory under build/third_party.
# Usage: scripts/build_libjpeg_windows.sh   (prefix: $BRELMO_LIBJPEG_WINDOWS_PREFIX or
#        build/third_party/libjpeg-turbo-windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
third_party="$root/build/third_party"
prefix=${BRELMO_LIBJPEG_WINDOWS_PREFIX:-$third_party/libjpeg-turbo-windows}
case $prefix in /*) ;; *) prefix="$PWD/$prefix" ;; esac
if [ -f "$prefix/lib/libjpeg.a" ] && [ -f "$prefix/lib/libturbojpeg.a" ] && [ -f "$prefix/include/jpeglib.h" ]; then
  exit 0
fi

work="$third_party/libjpeg-turbo-source"
apt_dir="$work/apt"
rm -rf "$work"
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$work/download" "$work/src"

# The deb-src twin of the main archive entry (the security archive carries no libjpeg-turbo).
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  awk 'BEGIN { RS = ""; ORS = "\n\n" } /URIs:/ && !/debian-security/ { sub(/Types:[^\n]*/, "Types: deb-src"); print; exit }' \
    /etc/apt/sources.list.d/debian.sources >"$apt_dir/parts/src.sources"
else
  grep -hE '^deb[[:space:]]' /etc/apt/sources.list | grep -v security | head -n 1 | sed 's/^deb /deb-src /' \
    >"$apt_dir/parts/src.list"
fi
# No package caches: apt would otherwise write ones built from these private lists over the
# machine's own. The sandbox user is the caller, who owns the private directory.
apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/parts"
             -o "Dir::State::Lists=$apt_dir/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
             -o "APT::Sandbox::User=$(id -un)")
echo "libjpeg-turbo: fetching Debian's source package"
apt-get "${apt_options[@]}" -qq update
(cd "$work/download" && apt-get "${apt_options[@]}" -qq source --download-only libjpeg-turbo)
orig=$(ls "$work"/download/libjpeg-turbo_*.orig.tar.* | head -n 1)
tar -xf "$orig" -C "$work/src" --strip-components=1

echo "libjpeg-turbo: building for Windows into $prefix"
cmake -S "$work/src" -B "$work/build" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON \
  -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=/usr/bin/nasm >"$work/configure.log"
# Only the two libraries: the package's command-line tools and test programs are not needed.
cmake --build "$work/build" -j2 --target jpeg-static turbojpeg-static >"$work/build.log"
mkdir -p "$prefix/lib" "$prefix/include"
cp "$work/build/libjpeg.a" "$work/build/libturbojpeg.a" "$prefix/lib/"
cp "$work/build/jconfig.h" "$work/src/jpeglib.h" "$work/src/jmorecfg.h" "$work/src/jerror.h" \
  "$work/src/turbojpeg.h" "$prefix/include/"
echo "libjpeg-turbo: done"
