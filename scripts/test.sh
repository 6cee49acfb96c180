#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times: the
# double-precision build with the window, the x87 extended-precision build,
# and a build with AddressSanitizer and UndefinedBehaviorSanitizer; then a
# short fuzz run of the SCPI interpreter and of its VXI-11 decoding and the Windows builds (MinGW-w64),
# tested under wine. Each stage prints its time; the last line is the
# verdict, with the stages passed and the retries under wine.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"

passed=()
times=()
current=install
joined() {
  local text
  text=$(printf ', %s' "$@")
  echo "${text#, }"
}
verdict_on_failure() {
  local status=$? before=none
  [ "$status" -ne 0 ] || return 0
  [ ${#passed[@]} -eq 0 ] || before=$(joined "${passed[@]}")
  echo "FAILED: $current (passed before it: $before; $(wine_retries_text))"
}
trap verdict_on_failure EXIT
started=$EPOCHREALTIME
install_deps
# Every build of the run, the Windows ones included, compiles through ccache
# (its cache under ~/.cache/ccache). Paths count from the clone, so a fresh
# clone in another folder finds the same entries.
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
wine_retries_begin

# stage NAME COMMAND...: one stage of the run, timed.
stage() {
  local name=$1 mark=$EPOCHREALTIME
  shift
  current=$name
  "$@"
  passed+=("$name")
  times+=("$name $(since "$mark")")
  echo "Stage $name: $(since "$mark")"
}

# run_suite DIR CMAKE OPTION...: configures and builds DIR, with a missing
# test tool an error rather than a skipped test, checks that every test has a
# time-out, then runs the tests.
run_suite() {
  local dir=$1
  shift
  echo "== $dir"
  cmake -S . -B "$dir" -G Ninja -DVQ5320_STRICT_TESTS=ON -DVQ5320_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  /usr/bin/python3 scripts/check-test-timeouts.py "$dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

stage linux-double run_suite build/double -DCMAKE_BUILD_TYPE=Debug
# The Debian package made from the first build: checked, installed, run, purged.
stage package scripts/test-package.sh build/double
stage x87 run_suite build/x87 -DCMAKE_BUILD_TYPE=Debug -DVQ5320_EXTENDED_X87=ON -DVQ5320_BUILD_GUI=OFF
stage sanitize run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVQ5320_SANITIZE=ON
stage fuzz scripts/fuzz-scpi.sh 45
stage fuzz-vxi11 scripts/fuzz-vxi11.sh 30
stage windows scripts/test-windows.sh

echo "Stage times: $(joined "${times[@]}"); all $(since "$started")"
echo "PASSED: $(joined "${passed[@]}") ($(wine_retries_text))"
