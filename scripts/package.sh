#!/usr/bin/env bash
# Builds the release files into out/:
#   corvane-backdrop_VERSION_amd64.deb          corvane-render and the plugin
#   corvane-backdrop-preview_VERSION_amd64.deb  corvane-preview
#   CorvaneBackdrop-VERSION-win64.zip           the Windows DLL for VJ hosts (scripts/package-windows.sh)
# and with --image the container image as an OCI archive, corvane-backdrop-VERSION-oci.tar
# (scripts/build-image.sh: from a Debian base made here from the machine's own package archive).
#   CORVANE_PACKAGE_BUILD_DIR   Linux build folder (default build/package)
set -euo pipefail
cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/.."

image=0
for argument in "$@"; do
  case $argument in
    --image) image=1 ;;
    *) echo "usage: package.sh [--image]" >&2; exit 2 ;;
  esac
done
bash scripts/setup.sh

build=${CORVANE_PACKAGE_BUILD_DIR:-build/package}
configure=(-DCORVANE_BUILD_PREVIEW=ON)
# A folder of its own builds no tests; a shared one (build/linux) keeps its settings.
[ -e "$build/CMakeCache.txt" ] || configure+=(-DCORVANE_BUILD_TESTS=OFF)
cmake --preset linux -B "$build" "${configure[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"

mkdir -p out
rm -f out/corvane-backdrop_*.deb out/corvane-backdrop-preview_*.deb
(cd "$build" && cpack -G DEB -B "$PWD/package-debs" >/dev/null)
cp "$build"/package-debs/*.deb out/

bash scripts/package-windows.sh
version=$(sed -nE 's/^project\(CorvaneBackdrop VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
cp "${CORVANE_WINDOWS_BUILD_DIR:-build/windows}/CorvaneBackdrop-$version-win64.zip" out/

if [ "$image" = 1 ]; then
  bash scripts/build-image.sh "out/corvane-backdrop-$version-oci.tar" out/corvane-backdrop_"$version"_*.deb
fi
ls -l out/corvane-backdrop*.deb out/*.zip $([ "$image" = 1 ] && echo out/*-oci.tar)
