#!/usr/bin/env bash
# Builds the plugMain fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehavior-
# Sanitizer) and runs it: first every kept regression case and corpus seed once, then fuzzing for
# a bounded time. A crash, leak or hang fails the script; libFuzzer keeps the input that caused it
# under tests/fuzz/regressions/, so it runs first from then on.
#
# Usage: scripts/fuzz.sh [seconds]        (default 120)
# FUZZ_BUILD_DIR overrides the build folder (default build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-120}
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
regressions=$root/tests/fuzz/regressions
seeds=$root/tests/fuzz/corpus

bash scripts/setup.sh

echo "== Building the fuzz target in $build"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_SANITIZE=ON -DCORVANE_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target corvane_fuzz
fuzzer=$build/tests/fuzz/corvane_fuzz

# Dynamic TLS blocks are left to the leak check as the heap blocks they are (see tests/CMakeLists.txt).
export ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== Kept regression cases and corpus seeds"
mapfile -t cases < <(find "$regressions" "$seeds" -type f ! -name '*.md' | sort)
if [ ${#cases[@]} -gt 0 ]; then
  if ! "$fuzzer" -timeout=30 "${cases[@]}" >"$build/replay.log" 2>&1; then
    tail -n 60 "$build/replay.log"
    echo "fuzz: a kept case fails (full log: $build/replay.log)" >&2
    exit 1
  fi
  echo "fuzz: ${#cases[@]} kept cases pass"
fi

echo "== Fuzzing for $seconds s"
work=$build/corpus  # what this run learns stays in the build folder
mkdir -p "$work"
status=0
"$fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=6144 -print_final_stats=1 \
  -artifact_prefix="$regressions/" "$work" "$seeds" >"$build/fuzz.log" 2>&1 || status=$?
grep -E '^(stat::|corvane_fuzz:|#[0-9]+ +DONE)' "$build/fuzz.log" || true
if [ "$status" -ne 0 ]; then
  grep -B2 -A40 -m1 -E 'ERROR: |runtime error|==[0-9]+==' "$build/fuzz.log" || tail -n 60 "$build/fuzz.log"
  echo "fuzz: failed (exit $status); the input is kept in tests/fuzz/regressions/:" >&2
  grep -E 'Test unit written to' "$build/fuzz.log" >&2 || true
  exit 1
fi
echo "fuzz: no crash in $seconds s (log: $build/fuzz.log)"
