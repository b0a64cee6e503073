#!/usr/bin/env bash
# Builds the release files into out/:
#   corvane-backdrop_VERSION_ARCH.deb           corvane-render and the plugin, for amd64 and arm64
#   corvane-backdrop-preview_VERSION_ARCH.deb   corvane-preview, for amd64 and arm64
#   CorvaneBackdrop-VERSION-win64.zip           the Windows DLL for VJ hosts (scripts/package-windows.sh)
# and with --image the container image for both architectures as one OCI archive,
# corvane-backdrop-VERSION-oci.tar (scripts/build-image.sh: from Debian bases made here from the
# machine's own package archive). arm64 is cross-built (the arm64 preset).
#   CORVANE_PACKAGE_BUILD_DIR         Linux build folder (default build/package)
#   CORVANE_PACKAGE_ARM64_BUILD_DIR   arm64 build folder (default build/package-arm64)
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

mkdir -p out
rm -f out/corvane-backdrop_*.deb out/corvane-backdrop-preview_*.deb
# Builds with a configure preset in a folder and copies the .debs made there into out/. A folder
# of its own builds no tests; a shared one (build/linux, build/arm64) keeps its settings.
debs() {
  local preset=$1 build=$2 configure=(-DCORVANE_BUILD_PREVIEW=ON)
  [ -e "$build/CMakeCache.txt" ] || configure+=(-DCORVANE_BUILD_TESTS=OFF)
  cmake --preset "$preset" -B "$build" "${configure[@]}" >/dev/null
  cmake --build "$build" -j"$(nproc)"
  rm -f "$build"/package-debs/*.deb
  (cd "$build" && cpack -G DEB -B "$PWD/package-debs" >/dev/null)
  cp "$build"/package-debs/*.deb out/
}
debs linux "${CORVANE_PACKAGE_BUILD_DIR:-build/package}"
debs arm64 "${CORVANE_PACKAGE_ARM64_BUILD_DIR:-build/package-arm64}"

bash scripts/package-windows.sh
version=$(sed -nE 's/^project\(CorvaneBackdrop VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
cp "${CORVANE_WINDOWS_BUILD_DIR:-build/windows}/CorvaneBackdrop-$version-win64.zip" out/

if [ "$image" = 1 ]; then
  bash scripts/build-image.sh "out/corvane-backdrop-$version-oci.tar" out/corvane-backdrop_"$version"_*.deb
fi
ls -l out/corvane-backdrop*.deb out/*.zip $([ "$image" = 1 ] && echo out/*-oci.tar)
