#!/usr/bin/env bash
# The packages as users get them, for amd64 and arm64: builds them (scripts/package.sh, from the
# Linux build of scripts/test.sh and the arm64 cross-build made here, build/arm64), installs each
# .deb into a clean Debian 12 root of its architecture, runs the image of each architecture from
# the one archive, and runs the arm64 build's pixel tables in the arm64 image. One minimal Debian
# root of each architecture, made from this machine's apt sources, serves all of it and is removed.
# arm64 runs under emulation (qemu-user, started here): its root is made while the cross-build
# compiles, and its .deb is tested while the image is built.
set -euo pipefail
cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../.."
scratch=$(mktemp -d)
# shellcheck source=scripts/arm64-emulation.sh
source scripts/arm64-emulation.sh
# A failure waits for the steps still running in the background before the scratch folder goes.
trap 'wait; arm64_emulation_stop; rm -rf "$scratch"' EXIT
version=$(sed -nE 's/^project\(CorvaneBackdrop VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
bases=$scratch/bases
mkdir "$bases"
# Started once for the whole run, so that no step stops it under another.
arm64_emulation_start

time_step() {
  local start=$SECONDS
  "$@"
  echo "-- $((SECONDS - start)) s: $*"
}
# Runs a step in the background, its output kept until finish_step prints it.
start_step() {
  local name=$1
  shift
  time_step "$@" >"$scratch/$name.log" 2>&1 &
  eval "step_$name=$!"
}
finish_step() {
  local name=$1 pid status=0
  pid=$(eval echo "\$step_$name")
  wait "$pid" || status=$?
  cat "$scratch/$name.log"
  [ "$status" = 0 ] || { echo "FAIL: $name (exit status $status)" >&2; exit 1; }
}

start_step base_arm64 bash scripts/debian-base.sh "$bases/debian-12-arm64.tar" arm64
time_step bash scripts/debian-base.sh "$bases/debian-12-amd64.tar"
arm64_build() {
  cmake --preset arm64 -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_PREVIEW=ON >/dev/null
  cmake --build --preset arm64 -j"$(nproc)"
}
time_step arm64_build
finish_step base_arm64

build=${CORVANE_PACKAGE_BUILD_DIR:-build/linux}
reference=$build/corvane-render
packages=(env CORVANE_DEBIAN_BASES="$bases" CORVANE_PACKAGE_BUILD_DIR="$build" CORVANE_PACKAGE_ARM64_BUILD_DIR=build/arm64
  bash scripts/package.sh)
time_step "${packages[@]}"
# dpkg-shlibdeps read each architecture's own libraries: the same packages either way.
for package in corvane-backdrop corvane-backdrop-preview; do
  depends() { dpkg-deb -f "out/${package}_${version}_$1.deb" Depends | tr ',' '\n' | sed -E 's/\(.*\)//; s/ //g' | sort; }
  echo "$package depends on: $(depends arm64 | tr '\n' ' ')"
  [ -n "$(depends arm64)" ] && [ "$(depends amd64)" = "$(depends arm64)" ] ||
    { echo "FAIL: $package: arm64 depends on '$(depends arm64 | tr '\n' ' ')', amd64 on '$(depends amd64 | tr '\n' ' ')'" >&2; exit 1; }
done
# The arm64 .deb in its root under emulation, beside the image's build (from a copy: the packages
# are written again there).
cp "out/corvane-backdrop_${version}_arm64.deb" "$scratch/"
start_step deb_arm64 bash tests/packaging/deb-test.sh "$scratch/corvane-backdrop_${version}_arm64.deb" \
  "$bases/debian-12-arm64.tar" "$reference"
time_step "${packages[@]}" --image
time_step bash tests/packaging/deb-test.sh "out/corvane-backdrop_${version}_amd64.deb" "$bases/debian-12-amd64.tar" "$reference"
time_step bash tests/packaging/image-test.sh "out/corvane-backdrop-$version-oci.tar"
time_step bash tests/packaging/arm64-tables.sh "out/corvane-backdrop-$version-oci.tar" build/arm64
finish_step deb_arm64
