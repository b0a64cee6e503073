#!/usr/bin/env bash
# Builds the plugin and the benchmark (linux preset, RelWithDebInfo) and measures frame times in
# the headless host. Prints the table and writes out/bench.json. Extra arguments go to
# corvane-bench (e.g. --frames 30 --sizes 1920x1080).
#
#   bash scripts/bench.sh --convert    the conversion job instead: corvane-render against the
#                                      ffmpeg one-liner, written to out/convert-bench.json
#   bash scripts/bench.sh --memory     the peak memory of corvane-render and its child processes
#                                      for a 10 s and a 40 s 1080p clip, to each output, written
#                                      to out/memory-bench.json
#   bash scripts/bench.sh --preview    corvane-preview playing a 30 fps clip in its window on an
#                                      Xvfb of its own, at 720p and 1080p with each renderer,
#                                      written to out/preview-bench.json
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake --preset linux -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_PREVIEW=ON >/dev/null
cmake --build --preset linux -j2 --target corvane-bench
mkdir -p out
json=out/bench.json
for argument in "$@"; do
  if [ "$argument" = "--convert" ]; then json=out/convert-bench.json; fi
  if [ "$argument" = "--memory" ]; then json=out/memory-bench.json; fi
  if [ "$argument" = "--preview" ]; then json=out/preview-bench.json; fi
done
build/linux/bench/corvane-bench --json "$json" "$@"
echo "Results written to $(realpath "$json")"
