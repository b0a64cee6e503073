#!/usr/bin/env bash
# Builds the Windows DLL and zips the release: the DLL and a short text on where hosts look
# for FFGL plugins, as build/windows/CorvaneBackdrop-VERSION-win64.zip.
#   CORVANE_WINDOWS_BUILD_DIR   build folder (default build/windows)
set -euo pipefail
cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/.."
bash scripts/setup.sh

build=${CORVANE_WINDOWS_BUILD_DIR:-build/windows}
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target CorvaneBackdrop
bash scripts/check-dll.sh "$build/CorvaneBackdrop.dll"

# Only the plugin is installed, so the zip needs nothing else of the build (tests) to be built.
(cd "$build" && cpack)
