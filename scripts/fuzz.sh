#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs each: first every kept regression case and corpus seed once, then fuzzing for a bounded
# time. The targets: plugmain (the plugin through plugMain), settings (presets and --set values),
# command_line (corvane-render's option values and whole command lines) and probe (ffprobe's
# description of an input as the converter reads it). A crash, leak or hang fails the script;
# libFuzzer keeps the input that caused it under tests/fuzz/regressions/TARGET/, so it runs first
# from then on.
#
# Usage: scripts/fuzz.sh [plugmain-seconds] [seconds-per-tool-target]     (default 120 and 60)
# The tool targets run at the same time, so the fuzzing takes plugmain-seconds plus one tool target's.
# FUZZ_BUILD_DIR overrides the build folder (default build/fuzz); FUZZ_TARGETS picks targets
# ("settings probe").
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
plugin_seconds=${1:-120}
tool_seconds=${2:-60}
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
targets=(${FUZZ_TARGETS:-plugmain settings command_line probe})

bash scripts/setup.sh

echo "== Building the fuzz targets in $build"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_SANITIZE=ON -DCORVANE_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target corvane_fuzz corvane_fuzz_tools

# Dynamic TLS blocks are left to the leak check as the heap blocks they are (see tests/CMakeLists.txt).
export ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0
# plugmain's time goes mostly to Mesa building, running and deleting each instance's programs, with
# every allocation of it through AddressSanitizer. Freed memory stays poisoned until the next 64 MB
# are freed (the default waits for 256 MB): making and dropping an instance frees about 9 MB, so a use
# after free still shows across half a dozen instances, more than an input usually makes, and the
# target takes a fifth less processor time for the smaller churn.
plugmain_asan=$ASAN_OPTIONS:quarantine_size_mb=64
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs a target's executable with the sanitizer options for that target.
asan() {
  local target=$1
  shift
  if [ "$target" = plugmain ]; then ASAN_OPTIONS=$plugmain_asan "$@"; else "$@"; fi
}

executable() { [ "$1" = plugmain ] && echo "$build/tests/fuzz/corvane_fuzz" || echo "$build/tests/fuzz/corvane_fuzz_$1"; }

# Every kept case and seed of a target, once.
replay() {
  local target=$1 fuzzer log cases
  fuzzer=$(executable "$target")
  log=$build/replay-$target.log
  mkdir -p "$root/tests/fuzz/regressions/$target"
  mapfile -t cases < <(find "$root/tests/fuzz/regressions/$target" "$root/tests/fuzz/corpus/$target" -type f \
    ! -name '*.md' | sort)
  [ ${#cases[@]} -gt 0 ] || return 0
  if ! asan "$target" "$fuzzer" -timeout=30 "${cases[@]}" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: a kept case of $target fails (full log: $log)" >&2
    return 1
  fi
  echo "fuzz: $target: ${#cases[@]} kept cases pass"
}

# Fuzzes a target for `seconds`; what the run learns stays in the build folder.
fuzz() {
  local target=$1 seconds=$2 fuzzer log work status=0
  fuzzer=$(executable "$target")
  log=$build/fuzz-$target.log
  work=$build/corpus-$target
  mkdir -p "$work"
  asan "$target" "$fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=6144 -print_final_stats=1 \
    -artifact_prefix="$root/tests/fuzz/regressions/$target/" "$work" "$root/tests/fuzz/corpus/$target" \
    >"$log" 2>&1 || status=$?
  echo "fuzz: $target: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)"
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|corvane_fuzz[a-z_]*:)' "$log" | sed "s/^/  $target: /" || true
  if [ "$status" -ne 0 ]; then
    grep -B2 -A40 -m1 -E 'ERROR: |runtime error|what\(\)|corvane_fuzz[a-z_]*: ' "$log" || tail -n 60 "$log"
    echo "fuzz: $target failed (exit $status); the input is kept in tests/fuzz/regressions/$target/:" >&2
    grep -E 'Test unit written to' "$log" >&2 || true
    return 1
  fi
}

echo "== Kept regression cases and corpus seeds"
for target in "${targets[@]}"; do replay "$target"; done

# The plugin's target draws on llvmpipe, which takes every core; the tool targets run side by side.
echo "== Fuzzing: plugmain for $plugin_seconds s, the tool targets side by side for $tool_seconds s each"
failed=0
pids=()
for target in "${targets[@]}"; do
  if [ "$target" = plugmain ]; then
    fuzz plugmain "$plugin_seconds" >"$build/summary-plugmain.txt" 2>&1 || failed=1
    cat "$build/summary-plugmain.txt"
  fi
done
for target in "${targets[@]}"; do
  [ "$target" = plugmain ] && continue
  fuzz "$target" "$tool_seconds" >"$build/summary-$target.txt" 2>&1 &
  pids+=("$!:$target")
done
for entry in "${pids[@]}"; do
  wait "${entry%%:*}" || failed=1
  cat "$build/summary-${entry#*:}.txt"
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzz: no crash (logs: $build/fuzz-*.log)"
