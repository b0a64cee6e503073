#!/usr/bin/env bash
# Builds everything and runs every test: the Linux plugin and its tests, the same
# tests with AddressSanitizer and UndefinedBehaviorSanitizer, two minutes of fuzzing
# plugMain and one more of the tools' readers of user input (side by side), the
# Windows DLL with the host-level tests under Wine, and the packages for amd64 and arm64
# (arm64 cross-built and run under emulation).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)

echo "== Linux build and tests"
cmake --preset linux -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_PREVIEW=ON >/dev/null
cmake --build --preset linux -j"$jobs"
ctest --test-dir build/linux --output-on-failure

echo "== Sanitizer build and tests"
cmake --preset linux-sanitize -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_PREVIEW=ON >/dev/null
cmake --build --preset linux-sanitize -j"$jobs"
ctest --test-dir build/linux-sanitize --output-on-failure

echo "== Fuzzing plugMain and the tools' readers of user input"
bash scripts/fuzz.sh 120 60

echo "== Windows DLL and its tests under Wine"
bash scripts/test-windows.sh

# The packages as users get them, for amd64 and for arm64 under emulation: each .deb in a clean
# Debian 12 root of its architecture, the image of each under podman, the arm64 pixel tables.
echo "== Packages, amd64 and arm64: the .debs in clean Debian 12 roots, the container image, the arm64 pixel tables"
bash tests/packaging/run.sh
