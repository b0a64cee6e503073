#!/usr/bin/env bash
# The arm64 build's own tests on arm64, under emulation (qemu-user through binfmt_misc, started
# here and stopped again), in the arm64 image of the OCI archive, whose Debian libraries and Mesa
# they need: the plugin's arithmetic (unit_tests), the CPU model (render_model_test) and the pixel
# tables of the CPU renderer against the model (pixel_tests, its Cpu cases: the renderer's NEON
# build; the plugin's cases are the same GLSL on another llvmpipe, and slow there).
#   arm64-tables.sh IMAGE-oci.tar BUILD     BUILD: the arm64 build folder, with the tests (build/arm64)
set -euo pipefail
archive=$(realpath "$1") build=$(realpath "$2")
cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../.."

scratch=$(mktemp -d)
# shellcheck source=scripts/podman-env.sh
source scripts/podman-env.sh "$scratch/podman"
# shellcheck source=scripts/arm64-emulation.sh
source scripts/arm64-emulation.sh
trap 'podman_cleanup; arm64_emulation_stop; rm -rf "$scratch"' EXIT
arm64_emulation_start

for program in unit_tests model/render_model_test pixel_tests; do
  readelf -h "$build/tests/$program" | grep -q 'Machine: *AArch64' || { echo "FAIL: $build/tests/$program is no arm64 program" >&2; exit 1; }
done
image=$(podman pull --quiet --arch arm64 "oci-archive:$archive")
# The programs find the plugin where they were built: the build folder at its own path, read-only.
run() {
  local program=$1
  shift
  echo "== $program $*"
  podman run --rm --network none -v "$build:$build:ro" --entrypoint "$build/tests/$program" \
    "$image" "$@"
}
run unit_tests
run model/render_model_test
run pixel_tests --gtest_filter='*Cpu*'
