#!/usr/bin/env bash
# Builds the Windows DLL and the Windows test program, checks the DLL's imports, and runs the
# host-level tests against the DLLs under Wine. WGL needs a display, so Wine runs inside a
# virtual X server; the Wine prefix is private to the build folder.
#   CORVANE_WINDOWS_BUILD_DIR   build folder (default build/windows)
#   arguments                   passed to the test program instead of the per-suite runs
#                               (e.g. --gtest_filter=InstanceTest.*)
#
# The plugin pins its module, so a process keeps one copy of its state however often the tests
# load and free it. Each test suite therefore runs in a process of its own, as each suite gets a
# fresh library on Linux. Every suite runs in each kind of context that Wine's WGL gives: 4.1
# core, the newest core, compatibility and debug (see tests/support/TestContext.h).
set -euo pipefail
script=$(realpath "${BASH_SOURCE[0]}")
cd "$(dirname "$script")/.."

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

# Inside the X server: run the program (per suite, or once with the given arguments), then stop
# the wineserver before the display goes away. Exits non-zero when any run failed.
run_under_display() {
  local program=$1
  shift
  local status=0 log
  log=$(mktemp)
  if [ $# -gt 0 ]; then
    "$wine" "$program" "$@" | tee -a "$log" || status=1
  else
    local suites suite
    suites=$("$wine" "$program" --gtest_list_tests | tr -d '\r' | sed -n 's/^\([^ #].*\)\.$/\1/p') || status=1
    [ -n "$suites" ] || { echo "FAIL: the test program lists no test suites" >&2; status=1; }
    for context in core newest compatibility debug; do
      for suite in $suites; do
        "$wine" "$program" --gl-context="$context" --gtest_filter="$suite.*" | tee -a "$log" || status=1
      done
    done
  fi
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  # One closing line over all runs, from GoogleTest's own summaries.
  local passed failed
  passed=$(tr -d '\r' <"$log" | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\.$/\1/p' | awk '{n += $1} END {print n + 0}')
  failed=$(tr -d '\r' <"$log" | sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below:$/\1/p' | awk '{n += $1} END {print n + 0}')
  rm -f "$log"
  echo "wine: $passed passed, $failed failed"
  return $status
}

if [ "${CORVANE_UNDER_DISPLAY:-}" = 1 ]; then
  run_under_display "$@"
  exit
fi

bash scripts/setup.sh

build=${CORVANE_WINDOWS_BUILD_DIR:-build/windows}

echo "== Windows DLL and test program"
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)"
bash scripts/check-dll.sh "$build/CorvaneBackdrop.dll"

export WINEPREFIX
WINEPREFIX=$(realpath "$build")/wineprefix
export WINEDEBUG=-all
# No Mono or Gecko: the prefix never needs .NET or HTML, and their installers would stall.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== Wine prefix $WINEPREFIX"
  "$wine" wineboot -i
fi
# A wineserver left from a run without a display breaks GL: the tests start a fresh one.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true

echo "== Host-level tests under Wine"
CORVANE_UNDER_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  bash "$script" "$(realpath "$build")/windows_tests.exe" "$@"
