#!/usr/bin/env bash
# Builds the two test packages of this tree that the end-to-end update test installs in a
# throwaway root: corvane-desktop 0.1.0 and 0.2.0, stand-in builds (they trust the stand-in's
# certificate CERT, read at run time from that path) that install updates for real through
# PackageKit and verify them with a test update key made here. Each package is signed with
# that key (PACKAGE.minisig, trusted comment "version:V"). Test packages refuse to install
# anywhere but in a root that has /etc/corvane-test-root (their preinst).
#
# Usage: scripts/build-test-packages.sh OUT_DIR CERT [BUILD_DIR]
# Output: OUT_DIR/corvane-desktop_0.1.0_ARCH.deb, OUT_DIR/corvane-desktop_0.2.0_ARCH.deb, their
#         .minisig files, OUT_DIR/key/test.key (minisign, no password), test.pub, test.pub.b64,
#         and OUT_DIR/build, the build folder or a link to it.
# One build folder (BUILD_DIR, default OUT_DIR/build) serves both versions: the second build
# recompiles only the generated file that holds the version and the key. Environment: JOBS
# (parallel build jobs, default: number of cores); CMake's own CMAKE_<LANG>_COMPILER_LAUNCHER
# when the folder is configured first (the test command gives a compiler cache so).
set -euo pipefail

[ $# -eq 2 ] || [ $# -eq 3 ] || { echo "usage: $0 OUT_DIR CERT [BUILD_DIR]" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "$1")
cert=$(realpath -m "$2")
build=$(realpath -m "${3:-$out/build}")
jobs=${JOBS:-$(nproc)}
arch=$(dpkg --print-architecture)
mkdir -p "$out/key"
# The update test runs the packages' own build of the program where no package is installed
# (OUT_DIR/build): a build folder elsewhere is linked there.
if [ "$build" != "$out/build" ]; then
  rm -rf "$out/build"
  ln -s "$build" "$out/build"
fi

if [ ! -f "$out/key/test.key" ]; then
  echo "-- making the test update key ($out/key)"
  minisign -G -W -f -p "$out/key/test.pub" -s "$out/key/test.key" >/dev/null
fi
pubkey=$(base64 -w0 "$out/key/test.pub")
printf '%s\n' "$pubkey" >"$out/key/test.pub.b64"

for version in 0.1.0 0.2.0; do
  echo "-- test package $version: configure $build"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCORVANE_TEST_CERT="$cert" -DCORVANE_TEST_INSTALLER_LOG= -DCORVANE_TEST_PACKAGE=ON \
        -DCORVANE_UPDATE_PUBKEY="$pubkey" -DCORVANE_VERSION="$version" \
        -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF >/dev/null
  echo "-- test package $version: build"
  cmake --build "$build" -j "$jobs" --target corvane corvane_web_extension
  echo "-- test package $version: package and sign"
  rm -rf "$build/test-packages"
  (cd "$build" && cpack -G DEB >/dev/null)
  deb=corvane-desktop_${version}_${arch}.deb
  cp "$build/test-packages/$deb" "$out/$deb"
  rm -f "$out/$deb.minisig"
  minisign -S -s "$out/key/test.key" -m "$out/$deb" -t "version:$version" >/dev/null
  echo "   $out/$deb"
done
