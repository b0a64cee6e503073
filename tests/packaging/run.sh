#!/usr/bin/env bash
# The packages as users get them: builds them (scripts/package.sh --image, from the Linux build
# of scripts/test.sh), then installs the .deb into a clean Debian 12 root and runs the image.
# One minimal Debian root, made from this machine's apt sources, serves both and is removed.
set -euo pipefail
cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
version=$(sed -nE 's/^project\(CorvaneBackdrop VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)

time_step() {
  local start=$SECONDS
  "$@"
  echo "-- $((SECONDS - start)) s: $*"
}
time_step bash scripts/debian-base.sh "$scratch/base.tar"
time_step env CORVANE_DEBIAN_BASE="$scratch/base.tar" CORVANE_PACKAGE_BUILD_DIR="${CORVANE_PACKAGE_BUILD_DIR:-build/linux}" \
  bash scripts/package.sh --image
time_step bash tests/packaging/deb-test.sh "out/corvane-backdrop_${version}_amd64.deb" "$scratch/base.tar" build/linux/corvane-render
time_step bash tests/packaging/image-test.sh "out/corvane-backdrop-$version-oci.tar"
