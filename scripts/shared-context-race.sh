#!/usr/bin/env bash
# Runs tests/drivers/SharedContextUploads.cpp (two contexts sharing objects on two threads, doing
# what the pipeline's GL run did with a second context) many times on the default EGL device, with
# busy loops beside it on every core, and counts how the runs end: 0 (every frame right), 1 (a
# wrong frame) or a signal. Cores of crashed runs are kept in the output folder for gdb.
#
# Usage: scripts/shared-context-race.sh [runs] [frames] [size]    (default 500 runs of 900 64x64 frames)
# The program is built with the tests (build/linux/tests/shared_context_uploads); PROGRAM overrides.
# Busy loops: BUSY (default: one per core, at the same priority as the runs).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-500}
frames=${2:-900}
size=${3:-64x64}
program=${PROGRAM:-build/linux/tests/shared_context_uploads}
busy=${BUSY:-$(nproc)}
[ -x "$program" ] || { echo "shared-context-race.sh: no $program (build the tests first)" >&2; exit 2; }
program=$(realpath "$program")
out=$(mktemp -d /tmp/shared-context-race-XXXXXX)

hogs=()
stop_hogs() { for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_hogs EXIT
for _ in $(seq 1 "$busy"); do
  bash -c 'while :; do :; done' &
  hogs+=($!)
done

ulimit -c unlimited
declare -A ends=()
cd "$out"
for run in $(seq 1 "$runs"); do
  set +e
  "$program" "$frames" "${size%x*}" "${size#*x}" > /dev/null 2> last.err
  status=$?
  set -e
  if [ $status -ge 128 ]; then end="signal $((status - 128))"; else end="exit $status"; fi
  ends[$end]=$(( ${ends[$end]:-0} + 1 ))
  if [ $status -ne 0 ]; then
    echo "run $run: $end $(head -c 200 last.err)"
    for core in core core.*; do [ -e "$core" ] && mv "$core" "core-run$run"; done
  fi
done
for end in "${!ends[@]}"; do echo "$end: ${ends[$end]} of $runs runs"; done
echo "cores and messages: $out"
