#!/usr/bin/env bash
# Builds a release for parents from the committed tree: the installer, the bare executable and
# SHA256SUMS in one folder, with the given server built in.
#
# Usage: scripts/release.sh https://server.example.pl [output folder, default release/]
#
# The tree must have no uncommitted change; the build uses a copy of HEAD in its own build
# directory (build/release), never build/windows. When BRELMO_SIGN_PKCS12 and
# BRELMO_SIGN_PASSWORD are set (see scripts/sign.sh, which also reads BRELMO_SIGN_TIMESTAMP_URL
# and BRELMO_SIGN_CA_FILE), the executable, the uninstaller and the installer are signed and
# their signatures verified; otherwise signing is skipped and the script says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

address=${1:-}
if ! [[ $address =~ ^https://[^/]+$ ]]; then
  echo "usage: scripts/release.sh https://server.example.pl [output folder]" >&2
  echo "release: the server address must be an https origin without a path or trailing slash" >&2
  exit 64
fi
output_root=${2:-$root/release}
case $output_root in /*) ;; *) output_root="$PWD/$output_root" ;; esac

if [ -n "$(git status --porcelain)" ]; then
  echo "release: the working tree has uncommitted changes; commit or stash them first" >&2
  exit 1
fi
commit=$(git rev-parse HEAD)

sign=false
if [ -n "${BRELMO_SIGN_PKCS12:-}" ] || [ -n "${BRELMO_SIGN_PASSWORD:-}" ]; then
  if [ -z "${BRELMO_SIGN_PKCS12:-}" ] || [ -z "${BRELMO_SIGN_PASSWORD+set}" ]; then
    echo "release: set both BRELMO_SIGN_PKCS12 and BRELMO_SIGN_PASSWORD to sign" >&2
    exit 1
  fi
  if [ ! -r "$BRELMO_SIGN_PKCS12" ]; then
    echo "release: cannot read the certificate $BRELMO_SIGN_PKCS12" >&2
    exit 1
  fi
  sign=true
fi

scripts/setup.sh
scripts/build_libjpeg_windows.sh
libjpeg_prefix=${BRELMO_LIBJPEG_WINDOWS_PREFIX:-$root/build/third_party/libjpeg-turbo-windows}

work="$root/build/release"
rm -rf "$work"
mkdir -p "$work/source"
git archive --format=tar "$commit" | tar -x -C "$work/source"
source_dir="$work/source"
build_dir="$work/build"

configure=(-S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
           "-DCMAKE_TOOLCHAIN_FILE=$source_dir/cmake/mingw-w64.cmake"
           "-DBRELMO_SERVER_BASE_ADDRESS=$address" "-DBRELMO_LIBJPEG_WINDOWS_PREFIX=$libjpeg_prefix")
if $sign; then configure+=("-DBRELMO_SIGN_COMMAND=$source_dir/scripts/sign.sh"); fi
echo "== release: configuring $commit for $address"
cmake "${configure[@]}" >/dev/null

echo "== release: building the agent"
cmake --build "$build_dir" --target brelmo-agent -j 2
if $sign; then
  # Before the installer packs it, so the installed copy carries the signature too.
  "$source_dir/scripts/sign.sh" "$build_dir/brelmo-agent.exe"
else
  echo "release: signing skipped (BRELMO_SIGN_PKCS12 and BRELMO_SIGN_PASSWORD are not set)"
fi
echo "== release: building the installer"
cmake --build "$build_dir" --target brelmo-installer -j 2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
installer="brelmo-agent-$version-setup.exe"
out="$output_root/brelmo-agent-$version"
rm -rf "$out"
mkdir -p "$out"
cp "$build_dir/brelmo-agent.exe" "$build_dir/$installer" "$out/"
if $sign; then
  for file in brelmo-agent.exe "$installer"; do
    osslsigncode verify -CAfile "${BRELMO_SIGN_CA_FILE:-/etc/ssl/certs/ca-certificates.crt}" -in "$out/$file" >/dev/null
  done
  echo "release: both executables are signed and their signatures verify"
fi
(cd "$out" && sha256sum brelmo-agent.exe "$installer" >SHA256SUMS)

echo "== release: $out (version $version, commit $commit, server $address)"
ls -l "$out"
